// The platform's file operations for installing, on real files in a private folder: moves
// and copies never overwrite, failures say whether they were refusals, listings match
// wildcards ignoring case.
#include "platform/install_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace TalvoCli::Platform {
namespace {

class RealInstallHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number in the folder name keeps concurrent runs from sharing a folder.
    root_ = (std::filesystem::temp_directory_path() / ("talvo-host-" + std::to_string(std::random_device{}()))).string();
    // Root and its subfolder "a" come from one call, so MakeFolders must create missing parents.
    host_.MakeFolders(host_.Join(root_, "a"));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string At(const std::string& name) { return host_.Join(root_, name); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(std::filesystem::path(At(name)), std::ios::binary) << content;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  // Bound to the host InstallHost::Real() returns; the fixture does not own it.
  InstallHost& host_ = InstallHost::Real();
  std::string root_;
};

TEST_F(RealInstallHost, MovesAndCopiesNeverOverwrite) {
  Write("x.exe", "12345");
  Write("y.exe", "1");
  // y.exe already exists, so both calls throw, and the length check after them shows its single
  // byte was left untouched.
  EXPECT_THROW(host_.MoveNew(At("x.exe"), At("y.exe")), FileError);
  EXPECT_THROW(host_.CopyNew(At("x.exe"), At("y.exe")), FileError);
  EXPECT_EQ(1, host_.FileLength(At("y.exe")));
  host_.CopyNew(At("x.exe"), At("z.exe"));
  // A move into the existing subfolder removes the source, while the earlier copy still holds all
  // five bytes.
  host_.MoveNew(At("x.exe"), host_.Join(At("a"), "x.exe"));
  EXPECT_FALSE(host_.FileExists(At("x.exe")));
  EXPECT_EQ(5, host_.FileLength(At("z.exe")));
  try {
    host_.MoveNew(At("missing.exe"), At("w.exe"));
    ADD_FAILURE() << "moved a missing file";
  } catch (const FileError& e) {
    // A missing source counts as Kind::Io, not as a refusal.
    EXPECT_EQ(FileError::Kind::Io, e.kind());
  }
  EXPECT_THROW(host_.Delete(At("missing.exe")), FileError);
  EXPECT_THROW(host_.FileLength(At("missing.exe")), FileError);
}

TEST_F(RealInstallHost, ListsAndRemovesOnlyEmptyFolders) {
  Write("talvo.exe.OstrelleTalvoTerminal-0123.OLD", "");
  Write("OstrelleTalvoTerminal-1.old", "");
  Write("other.txt", "");
  host_.MakeFolders(At("sub.OstrelleTalvoTerminal-2.old"));
  // ".OLD" matches "*.old" because matching ignores case; the folder
  // sub.OstrelleTalvoTerminal-2.old also fits the pattern but is left out, so Files lists files
  // only.
  EXPECT_EQ((std::vector<std::string>{"OstrelleTalvoTerminal-1.old", "talvo.exe.OstrelleTalvoTerminal-0123.OLD"}),
            Sorted(host_.Files(root_, "*OstrelleTalvoTerminal-*.old")));
  // Three files plus the folders "a" and "sub.OstrelleTalvoTerminal-2.old" make five.
  EXPECT_EQ(5u, host_.Entries(root_).size());  // files and folders alike
  EXPECT_TRUE(host_.Files(At("a"), "*").empty());
  EXPECT_THROW(host_.Files(At("missing"), "*"), FileError);
  // Root still holds entries, so removal is refused, while the empty "a" goes.
  EXPECT_THROW(host_.RemoveEmptyFolder(root_), FileError);
  host_.RemoveEmptyFolder(At("a"));
  EXPECT_FALSE(host_.FolderExists(At("a")));
  EXPECT_TRUE(host_.FolderExists(root_));
  EXPECT_FALSE(host_.FileExists(root_));
}

TEST_F(RealInstallHost, FullPathsAndThePlatformsPlace) {
  // A "." segment joined into the path normalizes away, giving the same full path.
  EXPECT_EQ(host_.FullPath(At("a")), host_.FullPath(host_.Join(host_.Join(root_, "."), "a")));
  ASSERT_TRUE(host_.SelfPath().has_value());
  EXPECT_TRUE(host_.FileExists(*host_.SelfPath()));
  EXPECT_EQ(32u, host_.NewGuidHex().size());
#ifdef _WIN32
  EXPECT_NE(nullptr, host_.CurrentUserHive());
  EXPECT_TRUE(host_.LocalAppData().has_value());
#else
  // No install place on POSIX.
  EXPECT_EQ(nullptr, host_.CurrentUserHive());
  EXPECT_EQ(std::nullopt, host_.LocalAppData());
  // POSIX has no delete-at-restart, so the request reports false.
  EXPECT_FALSE(host_.DeleteAtRestart(At("a")));
#endif
}

}  // namespace
}  // namespace TalvoCli::Platform
