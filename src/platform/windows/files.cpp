/*
 * Gives the program's file operations on Windows: whole-file reads, folder creation, replacing a
 * file through a temporary file beside it, and OpenFile, which owns one handle stored as an
 * integer, -1 when closed. UTF-8 paths are widened for the wide calls. There are two failure
 * styles: plain text from Failure, where empty means success, and a FileFailure from Failed, which
 * also keeps the error number and sorts access-denied and bad-name errors into kinds.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Text only, for callers that report a string. It must run before any other call can change the
// last error.
std::string Failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + " (error " + std::to_string(::GetLastError()) + ")";
}

FileFailure Failed(const char* what, const std::string& path) {
  const DWORD error = ::GetLastError();
  FileFailure failure;
  failure.text = std::string(what) + " " + path + " (error " + std::to_string(error) + ")";
  failure.code = error;
  if (error == ERROR_ACCESS_DENIED) {
    failure.kind = FileFailure::Kind::AccessDenied;
  } else if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_PARAMETER ||
             error == ERROR_FILENAME_EXCED_RANGE) {
    failure.kind = FileFailure::Kind::InvalidArgument;
  }
  return failure;
}

// A name the system cannot be given: empty, or cut short by a NUL character.
std::optional<FileFailure> Malformed(const std::string& path) {
  if (!path.empty() && path.find('\0') == std::string::npos) return std::nullopt;
  return FileFailure{FileFailure::Kind::InvalidArgument, "malformed path", std::nullopt};
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  if (Malformed(path)) return std::nullopt;  // else the name before the NUL would be read
  // All three share modes are given, so the open succeeds alongside other handles that write to or
  // delete the file.
  Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    // A failed read drops whatever was read so far.
    if (!::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

std::string MakeFolders(const std::string& folder) {
  // Creates every prefix that ends before a separator, then the whole path: "C:\a\b" skips "C:",
  // then creates "C:\a" and "C:\a\b".
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '\\' && folder[end] != '/') continue;
    const std::string part = folder.substr(0, end);
    if (part.size() <= 3 && part.find(':') != std::string::npos) continue;  // "C:" or "C:\"
    // Network prefixes with fewer than four backslashes, such as \\server\share, name no folder
    // that can be created.
    if (part.size() >= 2 && part[0] == '\\' && part[1] == '\\' &&
        std::count(part.begin(), part.end(), '\\') < 4) {
      continue;  // the server and share of a network path
    }
    // A folder that is already there counts as made, so running this twice succeeds.
    if (!::CreateDirectoryW(Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Failure("cannot create", part);
    }
  }
  return {};
}

std::string AtomicWrite(const std::string& path, std::string_view bytes) {
  // The process ID in the name keeps two processes writing the same target from sharing one
  // temporary file.
  const std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
  {
    // No sharing: nobody else can open the temporary file while it is being written.
    Handle file{::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return Failure("cannot create a file beside", path);
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
      if (!::WriteFile(file.h, bytes.data(), chunk, &done, nullptr)) {
        const std::string failure = Failure("cannot write", path);
        ::CloseHandle(file.h);
        // The handle is closed before the delete because the file was opened without delete
        // sharing. Marking it invalid stops the destructor from closing it again.
        file.h = INVALID_HANDLE_VALUE;
        ::DeleteFileW(Wide(temp).c_str());
        return failure;
      }
      bytes.remove_prefix(done);
    }
    ::FlushFileBuffers(file.h);
  }
  // The target is touched only after every byte is written and flushed, so a failed write leaves
  // the old file as it was.
  if (!::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = Failure("cannot replace", path);
    ::DeleteFileW(Wide(temp).c_str());
    return failure;
  }
  return {};
}

bool FileFailure::AlreadyExists() const {
  if (!code) return false;
  // Only the low 16 bits are compared, so a code that carries the Win32 error in them, as an
  // HRESULT built from one does, matches too.
  const std::uint32_t low = *code & 0xFFFF;
  return low == ERROR_FILE_EXISTS || low == ERROR_ALREADY_EXISTS;
}

// Closes what this held before taking the other's handle. The other is left at -1 so its
// destructor closes nothing.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::CloseHandle(AsHandle(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (IsOpen()) ::CloseHandle(AsHandle(handle_));
}

namespace {

// CREATE_NEW fails when the file exists, and AlreadyExists tells that failure apart.
FileStatus CreateNewShared(const std::string& path, DWORD share, std::intptr_t& handle) {
  if (FileStatus bad = Malformed(path)) return bad;
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("cannot create", path);
  handle = reinterpret_cast<std::intptr_t>(h);
  return std::nullopt;
}

}  // namespace

FileStatus OpenFile::CreateNew(const std::string& path, OpenFile& file) {
  std::intptr_t handle = -1;
  // Others may open the new file for reading while it is held; CreateNewUnshared allows no other
  // opens at all.
  if (FileStatus failed = CreateNewShared(path, FILE_SHARE_READ, handle)) return failed;
  file = OpenFile();
  file.handle_ = handle;
  return std::nullopt;
}

FileStatus OpenFile::CreateNewUnshared(const std::string& path, OpenFile& file) {
  std::intptr_t handle = -1;
  if (FileStatus failed = CreateNewShared(path, 0, handle)) return failed;
  file = OpenFile();
  file.handle_ = handle;
  return std::nullopt;
}

FileStatus OpenFile::OpenForReading(const std::string& path, OpenFile& file) {
  if (FileStatus bad = Malformed(path)) return bad;
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("cannot open", path);
  file = OpenFile();
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  return std::nullopt;
}

FileStatus OpenFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
    if (!::WriteFile(AsHandle(handle_), bytes.data(), chunk, &done, nullptr)) return Failed("cannot write", "a file");
    bytes.remove_prefix(done);
  }
  return std::nullopt;
}

FileStatus OpenFile::Read(char* into, std::size_t size, std::size_t& got) {
  const DWORD chunk = static_cast<DWORD>(size > (1u << 20) ? (1u << 20) : size);
  DWORD done = 0;
  if (!::ReadFile(AsHandle(handle_), into, chunk, &done, nullptr)) {
    // The writer closing its end of a pipe reads as the end of input, with zero bytes.
    if (::GetLastError() == ERROR_BROKEN_PIPE) {  // the end of a pipe
      got = 0;
      return std::nullopt;
    }
    return Failed("cannot read", "a file");
  }
  // got may be less than size: each read is capped at 1 MiB, and the end of the file gives 0.
  got = done;
  return std::nullopt;
}

FileStatus OpenFile::Close() {
  const HANDLE h = AsHandle(handle_);
  // Set to -1 before closing, so even a failed close leaves nothing for the destructor to close
  // again.
  handle_ = -1;
  if (!::CloseHandle(h)) return Failed("cannot close", "a file");
  return std::nullopt;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileStatus RemoveFile(const std::string& path) {
  if (FileStatus bad = Malformed(path)) return bad;
  if (!::DeleteFileW(Wide(path).c_str())) return Failed("cannot delete", path);
  return std::nullopt;
}

char PathSeparator() { return '\\'; }

std::string_view FileName(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/:");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  // The size asked for includes the terminating null, while the second call returns the length
  // without it. A result that is not below size means the needed size grew between the calls, and
  // the input path is then returned unchanged, as on any failure.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  return Utf::FromUtf16(std::u16string(full.begin(), full.end()));
}

}  // namespace TalvoCli::Platform
