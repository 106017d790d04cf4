#pragma once
// What installing the program for the current user needs of the system: the user's hive and
// folders, the running executable, and file operations whose failures say what kind they
// are. Real() is this platform's; tests put an in-memory host in its place.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace TalvoCli::Platform {

/// A failed file operation. Io: the file or folder is missing, the target exists, another
/// program holds it, the path is too long, or the device failed. AccessDenied: the system
/// refused this user.
class FileError : public std::runtime_error {
 public:
  enum class Kind { Io, AccessDenied };
  FileError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class InstallHost {
 public:
  virtual ~InstallHost() = default;

  /// The current user's hive; null where there is none (POSIX).
  virtual std::shared_ptr<RegistryRoot> CurrentUserHive() = 0;
  /// The user's local application-data folder; none when unknown (POSIX: always).
  virtual std::optional<std::string> LocalAppData() = 0;
  /// The full path of the running executable; none when it cannot be read.
  virtual std::optional<std::string> SelfPath() = 0;
  /// The full, normalised form of a path.
  virtual std::string FullPath(const std::string& path) = 0;
  /// `folder` and `name` joined by the system's separator.
  virtual std::string Join(const std::string& folder, const std::string& name) = 0;

  virtual bool FileExists(const std::string& path) = 0;
  virtual bool FolderExists(const std::string& path) = 0;
  /// Creates the folder with its missing parents. Throws FileError.
  virtual void MakeFolders(const std::string& folder) = 0;
  /// Copies a file to a path that must not exist yet. Throws FileError.
  virtual void CopyNew(const std::string& from, const std::string& to) = 0;
  /// Moves (renames) a file to a path that must not exist yet; a running executable can be
  /// moved within its volume. Throws FileError.
  virtual void MoveNew(const std::string& from, const std::string& to) = 0;
  /// Deletes a file. Throws FileError (a running executable cannot be deleted).
  virtual void Delete(const std::string& path) = 0;
  /// Schedules the file's deletion at the next restart; false when refused.
  virtual bool DeleteAtRestart(const std::string& path) = 0;
  /// The names of every entry of the folder, files and folders. Throws FileError.
  virtual std::vector<std::string> Entries(const std::string& folder) = 0;
  /// The names of the folder's files (not its subfolders) that match the wildcard pattern
  /// ("*" any run, "?" one character), ignoring case. Throws FileError.
  virtual std::vector<std::string> Files(const std::string& folder, const std::string& pattern) = 0;
  /// Removes a folder that has no entries (not recursively). Throws FileError.
  virtual void RemoveEmptyFolder(const std::string& folder) = 0;
  /// The file's length in bytes. Throws FileError.
  virtual std::int64_t FileLength(const std::string& path) = 0;
  /// 32 lower-case hexadecimal digits of a new random GUID.
  virtual std::string NewGuidHex() = 0;

  static InstallHost& Real();
};

}  // namespace TalvoCli::Platform
