#include "shell/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "private_data_folder.h"

// The Windows data folder cannot be moved to a private folder, so these run natively only;
// the Windows settings file is covered by the end-to-end tests.
#ifndef _WIN32
namespace TalvoCli {
namespace {

using Opt = std::optional<std::string>;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() { Config::Language = Config::Location = Config::UpdateChecked = std::nullopt; }

  void WriteFile(const std::string& bytes) {
    std::filesystem::create_directories(data_.Folder());
    std::ofstream(data_.Folder() / "terminal.json", std::ios::binary) << bytes;
  }
  std::string ReadFile() {
    std::ifstream in(data_.Folder() / "terminal.json", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  Testing::PrivateDataFolder data_;
};

TEST_F(ConfigTest, LoadTakesWhatItCanReadAndStopsAtTheFirstFault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Opt language, location, checked;
  } cases[] = {
      {"no file", std::nullopt, {}, {}, {}},
      {"empty file", "", {}, {}, {}},
      {"not JSON", "{language", {}, {}, {}},
      {"only null", " null\n", "en", {}, {}},
      {"an array", "[]", {}, {}, {}},
      {"everything", R"({"language":"fr","location":"/courses/Algèbre","update_checked":"2026-12-01"})",
       "fr", "/courses/Algèbre", "2026-12-01"},
      {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"fr\"}", "fr", {}, {}},
      {"upper-case FR is English", R"({"language":"FR"})", "en", {}, {}},
      {"nulls", R"({"language":null,"location":null})", "en", {}, {}},
      {"language a number", R"({"language":1,"location":"/courses"})", {}, {}, {}},
      {"location a number", R"({"language":"fr","location":2,"update_checked":"2026-01-01"})", "fr", {}, {}},
      {"escaped text", R"({"location":"\/courses\/\u00c9t\u00e9"})", "en", "/courses/Été", {}},
      {"other members ignored", R"({"Language":"fr","x":[1]})", "en", {}, {}},
  };
  for (const auto& c : cases) {
    Reset();
    std::filesystem::remove_all(data_.Folder());
    if (c.file) WriteFile(*c.file);
    Config::Load();
    EXPECT_EQ(c.language, Config::Language) << c.name;
    EXPECT_EQ(c.location, Config::Location) << c.name;
    EXPECT_EQ(c.checked, Config::UpdateChecked) << c.name;
  }
}

TEST_F(ConfigTest, SaveWritesTheWholeStateInOrderWithOrdinaryEscaping) {
  struct Case {
    Opt language, location, checked;
    std::string file;
  } cases[] = {
      {"fr", "/courses", {}, R"({"language":"fr","location":"/courses"})"},
      {{}, {}, {}, R"({"language":null,"location":null})"},
      {"en", "/courses/Été <1> & \"x\"", "2026-12-12",
       R"({"language":"en","location":"/courses/\u00C9t\u00E9 \u003C1\u003E \u0026 \u0022x\u0022","update_checked":"2026-12-12"})"},
  };
  for (const auto& c : cases) {
    Config::Language = c.language;
    Config::Location = c.location;
    Config::UpdateChecked = c.checked;
    Config::Save();
    EXPECT_EQ(c.file, ReadFile());
    Reset();
    Config::Load();
    EXPECT_EQ(c.location, Config::Location);
  }
}

TEST_F(ConfigTest, SaveAfterAnUnreadableLocationWritesNullAndLeavesNoTemporaryFile) {
  WriteFile(R"({"language":"fr","location":7,"update_checked":"2026-01-01"})");
  Config::Load();
  Config::Save();
  EXPECT_EQ(R"({"language":"fr","location":null})", ReadFile());
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_.Folder())) ++files;
  EXPECT_EQ(1, files);
}

TEST_F(ConfigTest, SaveCreatesTheMissingFolder) {
  std::filesystem::remove_all(data_.Folder());
  Config::Language = "en";
  Config::Save();
  EXPECT_EQ(R"({"language":"en","location":null})", ReadFile());
}

TEST_F(ConfigTest, SaveFailureIsReportedNotSwallowed) {
  std::filesystem::remove_all(data_.Folder());
  std::filesystem::create_directories(data_.Folder().parent_path());
  std::ofstream(data_.Folder()) << "a file where the folder should be";
  EXPECT_THROW(Config::Save(), std::runtime_error);
}

}  // namespace
}  // namespace TalvoCli
#endif
