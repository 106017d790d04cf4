// A file created unshared (the update's download): only as a new file, and on Windows no one
// else opens it while it is being written, where an ordinary new file may still be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/files.h"

namespace TalvoCli::Platform {
namespace {

class UnsharedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("talvo-unshared-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string At(const std::string& name) { return (root_ / name).string(); }

  std::filesystem::path root_;
};

TEST_F(UnsharedFile, IsCreatedNewAndWrittenWhileOthersCannotOpenIt) {
  const std::string path = At("talvo.exe.download-1");
  OpenFile file;
  ASSERT_EQ(std::nullopt, OpenFile::CreateNewUnshared(path, file));
  EXPECT_EQ(std::nullopt, file.Write("MZ downloaded bytes"));

  OpenFile reader;
  const FileStatus opened = OpenFile::OpenForReading(path, reader);
#ifdef _WIN32
  EXPECT_TRUE(opened.has_value()) << "another handle could open the file while it was written";
#else
  EXPECT_EQ(std::nullopt, opened);  // POSIX has no sharing rule
#endif
  reader = OpenFile();

  ASSERT_EQ(std::nullopt, file.Close());
  EXPECT_EQ(19u, std::filesystem::file_size(path));
  OpenFile again;
  const FileStatus exists = OpenFile::CreateNewUnshared(path, again);
  ASSERT_TRUE(exists.has_value());
  EXPECT_TRUE(exists->AlreadyExists());
}

TEST_F(UnsharedFile, AnOrdinaryNewFileStaysReadableWhileWritten) {
  const std::string path = At("page.md");
  OpenFile file;
  ASSERT_EQ(std::nullopt, OpenFile::CreateNew(path, file));
  OpenFile reader;
  EXPECT_EQ(std::nullopt, OpenFile::OpenForReading(path, reader));
}

}  // namespace
}  // namespace TalvoCli::Platform
