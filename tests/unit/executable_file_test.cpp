// What the checks read of a file, on each platform: length, a streamed SHA-256 and the
// version texts.
#include "temp_folder.h"
#include "platform/executable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace TalvoCli::Platform {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Going through unsigned char keeps `b >> 4` within 0..15 for bytes above 127, so both indexes
  // into kDigits stay in range; byte 0xa7 gives "a" then "7".
  for (const unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

class ExecutableFile : public Testing::TempFolderTest {};

TEST_F(ExecutableFile, DigestAndLengthOverBufferBoundaries) {
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const char* names[] = {"empty", "abc", "million"};
  // n steps through names in step with cases, so each case writes its own file.
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = Write(names[n++], c.content);
    // Only the size is streamed on failure, which tells the cases apart without printing a million
    // characters.
    EXPECT_EQ(c.digest, Hex(FileSha256(path))) << c.content.size();
    EXPECT_EQ(static_cast<std::int64_t>(c.content.size()), FileLength(path));
  }
}

TEST_F(ExecutableFile, MissingFileIsAnError) {
  const std::string missing = (folder_ / "missing.exe").string();
  // All three readers report a missing file by throwing std::system_error rather than returning an
  // empty result.
  EXPECT_THROW(FileLength(missing), std::system_error);
  EXPECT_THROW(FileSha256(missing), std::system_error);
  EXPECT_THROW(ReadVersionTexts(missing), std::system_error);
}

TEST_F(ExecutableFile, FileWithoutVersionResourceHasNoTexts) {
  // The content starts with "MZ" but carries no version resource, so both texts come back empty
  // instead of throwing.
  const VersionTexts texts = ReadVersionTexts(Write("plain.exe", "MZ not really"));
  EXPECT_EQ(std::nullopt, texts.fileVersion);
  EXPECT_EQ(std::nullopt, texts.originalFilename);
}

}  // namespace
}  // namespace TalvoCli::Platform
