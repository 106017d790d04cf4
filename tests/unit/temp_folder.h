#pragma once
// A fixture with a folder of its own for tests on real files; removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "../test_files.h"

namespace TalvoCli::Testing {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("talvo-unit-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  /// Writes the file in the folder; gives its path.
  std::string Write(const std::string& name, const std::string& content) {
    TalvoTesting::WriteFile(folder_ / name, content);
    return (folder_ / name).string();
  }

  std::filesystem::path folder_;
};

}  // namespace TalvoCli::Testing
