#pragma once
// Points the POSIX data folder ($XDG_DATA_HOME) at a fresh temporary folder for the life of
// the object, so tests never read or write the user's own settings and login. The Windows
// build runs in the test run's own Wine prefix, whose data folder cannot be moved.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace TalvoCli::Testing {

class PrivateDataFolder {
 public:
  PrivateDataFolder() {
    root_ = std::filesystem::temp_directory_path() /
            ("talvo-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
#ifndef _WIN32
    if (const char* data = std::getenv("XDG_DATA_HOME")) saved_ = data;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
#endif
  }
  ~PrivateDataFolder() {
#ifndef _WIN32
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
#endif
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateDataFolder(const PrivateDataFolder&) = delete;
  PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;

  /// The program's data folder inside the private root.
  std::filesystem::path Folder() const { return root_ / "Ostrelle Talvo"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace TalvoCli::Testing
