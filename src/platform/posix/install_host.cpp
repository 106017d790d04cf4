/*
 * Gives the installer a host on POSIX: file and folder operations built on std::filesystem that
 * throw a FileError, while the hive, local application-data folder and delete-at-restart answer
 * none or false. One host serves the whole process through InstallHost::Real.
 */
#include "platform/install_host.h"

#include <fnmatch.h>

#include <filesystem>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/guid.h"

namespace TalvoCli::Platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Throw(const std::error_code& error, const std::string& what) {
  // Only permission errors count as AccessDenied; every other error is Io, with its message
  // appended to `what`.
  const bool denied = error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
  throw FileError(denied ? FileError::Kind::AccessDenied : FileError::Kind::Io, what + ": " + error.message());
}

// POSIX has no install place (no hive, no local application-data folder), so nothing
// installs there; the file operations still do what they say.
class PosixHost final : public InstallHost {
 public:
  std::shared_ptr<RegistryRoot> CurrentUserHive() override { return nullptr; }
  std::optional<std::string> LocalAppData() override { return std::nullopt; }
  std::optional<std::string> SelfPath() override {
    std::error_code error;
    // /proc/self/exe is the kernel's link to this process's program file.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.string();
  }
  std::string FullPath(const std::string& path) override {
    std::error_code error;
    const fs::path full = fs::absolute(path, error);
    // When absolute fails, the path as given is still normalized, so "a/./b" comes back as "a/b".
    return (error ? fs::path(path) : full).lexically_normal().string();
  }
  std::string Join(const std::string& folder, const std::string& name) override { return JoinPath(folder, name); }

  bool FileExists(const std::string& path) override {
    std::error_code error;
    // is_regular_file follows links, and any error, a missing path included, reads as false.
    return fs::is_regular_file(path, error);
  }
  bool FolderExists(const std::string& path) override {
    std::error_code error;
    return fs::is_directory(path, error);
  }
  void MakeFolders(const std::string& folder) override {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) Throw(error, "cannot create " + folder);
  }
  void CopyNew(const std::string& from, const std::string& to) override {
    std::error_code error;
    // With copy_options::none an existing target is an error; a false return without an error code
    // is still reported, as file_exists.
    if (!fs::copy_file(from, to, fs::copy_options::none, error) || error) {
      Throw(error ? error : std::make_error_code(std::errc::file_exists), "cannot copy to " + to);
    }
  }
  void MoveNew(const std::string& from, const std::string& to) override {
    std::error_code error;
    // rename would replace an existing target, so one is refused first; symlink_status makes a
    // dangling link count as taken.
    if (fs::exists(fs::symlink_status(to, error))) Throw(std::make_error_code(std::errc::file_exists), "cannot move to " + to);
    fs::rename(from, to, error);
    if (error) Throw(error, "cannot move to " + to);
  }
  void Delete(const std::string& path) override {
    std::error_code error;
    // remove returns false without an error when nothing was there; that is reported as a missing
    // file.
    if (!fs::remove(path, error) || error) {
      Throw(error ? error : std::make_error_code(std::errc::no_such_file_or_directory), "cannot delete " + path);
    }
  }
  bool DeleteAtRestart(const std::string&) override { return false; }
  std::vector<std::string> Entries(const std::string& folder) override { return List(folder, nullptr); }
  std::vector<std::string> Files(const std::string& folder, const std::string& pattern) override {
    return List(folder, &pattern);
  }
  void RemoveEmptyFolder(const std::string& folder) override {
    std::error_code error;
    // fs::remove deletes only an empty folder, so one with entries fails with its own error; a
    // path that is not a folder is refused before that.
    if (!fs::is_directory(folder, error)) Throw(std::make_error_code(std::errc::not_a_directory), "cannot remove " + folder);
    fs::remove(folder, error);
    if (error) Throw(error, "cannot remove " + folder);
  }
  std::int64_t FileLength(const std::string& path) override {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) Throw(error, "cannot examine " + path);
    return static_cast<std::int64_t>(size);
  }
  std::string NewGuidHex() override { return Platform::NewGuidHex(); }

 private:
  static std::vector<std::string> List(const std::string& folder, const std::string* pattern) {
    std::error_code error;
    std::vector<std::string> names;
    // The first iteration error ends the loop and is thrown below; the names are bare file names,
    // in the order the folder yields them.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (pattern != nullptr) {
        std::error_code ignored;
        // With a pattern, only regular files whose names match the glob, ignoring case, are kept,
        // so "*.EXE" also matches "talvo.exe".
        if (!it->is_regular_file(ignored) || ::fnmatch(pattern->c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      }
      names.push_back(name);
    }
    if (error) Throw(error, "cannot list " + folder);
    return names;
  }
};

}  // namespace

InstallHost& InstallHost::Real() {
  static PosixHost* host = new PosixHost();  // never destroyed, so it outlives every late caller
  return *host;
}

}  // namespace TalvoCli::Platform
