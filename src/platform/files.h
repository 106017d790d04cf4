#pragma once
// Whole-file reads and atomic replacement of small files (the settings file), and the
// handle-level operations of edit files: files created only as new files, read under a limit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// The whole file's bytes; none when it does not exist or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

/// Creates `folder` and its missing parents. Empty on success, else what failed.
std::string MakeFolders(const std::string& folder);

/// Writes `bytes` to a new file beside `path` and renames it over `path`, so a reader never
/// sees a half-written file and a failed write leaves the old one whole. Empty on success,
/// else what failed.
std::string AtomicWrite(const std::string& path, std::string_view bytes);

/// How a file operation failed, in the three kinds the edit files tell apart.
struct FileFailure {
  enum class Kind { InputOutput, AccessDenied, InvalidArgument };
  Kind kind = Kind::InputOutput;
  /// What failed, for diagnostics; never shown to the user.
  std::string text;
  /// The platform's error code (errno, or the Windows system error code) when it gave one.
  std::optional<std::uint32_t> code;

  /// The code says that a file to be created already exists.
  bool AlreadyExists() const;
};

using FileStatus = std::optional<FileFailure>;  // none: success

/// A file this process opened; closed, errors ignored, when the object ends still open.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(OpenFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  /// Creates the file for writing, only as a new file: when anything of that name exists
  /// (a file, a folder, a link) it fails with the already-exists code and touches nothing.
  /// The file gets the user's usual permissions (0666 less the umask on POSIX).
  static FileStatus CreateNew(const std::string& path, OpenFile& file);
  /// As CreateNew, and while this handle is open nobody else may open the file, not even to
  /// read it (Windows; POSIX has no such sharing rule).
  static FileStatus CreateNewUnshared(const std::string& path, OpenFile& file);
  /// Opens an existing file for reading.
  static FileStatus OpenForReading(const std::string& path, OpenFile& file);

  /// Writes all the bytes.
  FileStatus Write(std::string_view bytes);
  /// Reads at most `size` bytes into `into`; `got` is 0 at the end of the file.
  FileStatus Read(char* into, std::size_t size, std::size_t& got);
  /// Closes the file; the object is then closed whatever the result.
  FileStatus Close();
  bool IsOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

/// True when anything (a file, a folder, a link, even a dangling one) exists at the path.
bool Exists(const std::string& path);

/// Deletes the file.
FileStatus RemoveFile(const std::string& path);

/// The separator the platform puts between a folder and a name.
char PathSeparator();

/// The name after the path's last folder separator (the whole path when it has none).
std::string_view FileName(std::string_view path);

/// The path made absolute from the current folder, "." and ".." segments removed; the
/// path unchanged when that cannot be done.
std::string FullPath(const std::string& path);

}  // namespace TalvoCli::Platform
