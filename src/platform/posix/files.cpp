/*
 * File operations that report failure as values: plain strerror-based text, or a FileFailure that
 * also keeps the errno and sorts it into a kind. OpenFile owns one descriptor, made by CreateNew
 * or OpenForReading, and closes it when destroyed, reassigned or closed. CreateNew,
 * OpenForReading, RemoveFile and ReadWholeFile first screen the path with Malformed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace TalvoCli::Platform {
namespace {

std::string Failure(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Only the errno values listed here set a kind; any other, such as ENOENT, keeps only its text and
// its errno in code.
FileFailure Failed(const char* what, const std::string& path, int error) {
  FileFailure failure;
  failure.text = Failure(what, path, error);
  failure.code = static_cast<std::uint32_t>(error);
  if (error == EACCES || error == EPERM || error == EROFS) {
    failure.kind = FileFailure::Kind::AccessDenied;
  } else if (error == EINVAL || error == EILSEQ || error == ENAMETOOLONG) {
    failure.kind = FileFailure::Kind::InvalidArgument;
  }
  return failure;
}

// A name the system cannot be given: empty, or cut short by a NUL byte.
std::optional<FileFailure> Malformed(const std::string& path) {
  // The failure carries no code, so AlreadyExists is false for it.
  if (!path.empty() && path.find('\0') == std::string::npos) return std::nullopt;
  return FileFailure{FileFailure::Kind::InvalidArgument, "malformed path", std::nullopt};
}

// write may take only part of the bytes, so the loop goes on with the rest; an interrupted call is
// retried, and any other error leaves errno for the caller.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// None both when the file cannot be opened and when a read fails partway, dropping what was read;
// an empty file gives an empty string.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  if (Malformed(path)) return std::nullopt;  // else the name before the NUL would be read
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Makes each prefix that ends just before a slash and then the whole path: for "/a/b" it tries
// "/a", then "/a/b". Existing folders are passed over; an empty result means success.
std::string MakeFolders(const std::string& folder) {
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '/') continue;
    const std::string part = folder.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failure("cannot create", part, errno);
    }
  }
  return {};
}

std::string AtomicWrite(const std::string& path, std::string_view bytes) {
  // mkstemp replaces the six X's and creates the file exclusively beside the target, so the rename
  // below stays in one folder.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Failure("cannot create a file beside", path, errno);
  ::fchmod(fd, 0600);
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved now because close may overwrite it; when only close fails, its own errno is
  // reported instead.
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return Failure("cannot write", path, written ? errno : writeError);
  }
  // rename puts the new content under the name in one step, replacing any old file; the fsync
  // above has the data on disk before the name points at it.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Failure("cannot replace", path, error);
  }
  return {};
}

// code holds the errno given to Failed, so a failure from Malformed never says so.
bool FileFailure::AlreadyExists() const { return code && *code == EEXIST; }

// Any descriptor this object held is closed first; the source is left at -1, so it closes nothing
// later.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
}

FileStatus OpenFile::CreateNew(const std::string& path, OpenFile& file) {
  if (FileStatus bad = Malformed(path)) return bad;
  // O_EXCL also refuses a link of that name, dangling or not: nothing is followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Failed("cannot create", path, errno);
  // Assigning a fresh object closes whatever `file` held before it takes the new descriptor.
  file = OpenFile();
  file.handle_ = fd;
  return std::nullopt;
}

// POSIX has no sharing mode to refuse, so this is CreateNew.
FileStatus OpenFile::CreateNewUnshared(const std::string& path, OpenFile& file) { return CreateNew(path, file); }

FileStatus OpenFile::OpenForReading(const std::string& path, OpenFile& file) {
  if (FileStatus bad = Malformed(path)) return bad;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open", path, errno);
  file = OpenFile();
  file.handle_ = fd;
  return std::nullopt;
}

FileStatus OpenFile::Write(std::string_view bytes) {
  if (!WriteAll(static_cast<int>(handle_), bytes)) return Failed("cannot write", "a file", errno);
  return std::nullopt;
}

// got may be less than size; 0 means end of file.
FileStatus OpenFile::Read(char* into, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed("cannot read", "a file", errno);
    got = static_cast<std::size_t>(n);
    return std::nullopt;
  }
}

FileStatus OpenFile::Close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // The descriptor is gone after close whatever it reports, so it is never closed twice.
  if (::close(fd) != 0 && errno != EINTR) return Failed("cannot close", "a file", errno);
  return std::nullopt;
}

// lstat does not follow a link, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

FileStatus RemoveFile(const std::string& path) {
  if (FileStatus bad = Malformed(path)) return bad;
  if (::unlink(path.c_str()) != 0) return Failed("cannot delete", path, errno);
  return std::nullopt;
}

char PathSeparator() { return '/'; }

// The part after the last slash: "a/b/c.txt" gives "c.txt", "/a/" gives an empty name, and a path
// without a slash comes back whole.
std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A relative path is joined to the working folder and "." and ".." are removed without looking at
// the disk: in /home/u, "x/../y" gives "/home/u/y". On failure the input comes back unchanged.
std::string FullPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return path;
  return full.lexically_normal().string();
}

}  // namespace TalvoCli::Platform
