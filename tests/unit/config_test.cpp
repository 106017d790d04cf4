/*
 * Tests the stored terminal settings and the config command, using a private data folder in place
 * of the real one. Config::Load reads terminal.json into three static optionals: Config::Language,
 * Location and UpdateChecked. Config::Save writes them back, and Program::ConfigCommand turns
 * get/set words into output, an exit code and possibly a save. The statics are process-wide, so
 * the fixture clears them before and after every test. The table loops also reset them per row, so
 * no value leaks from one case into the next.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "course/node.h"
#include "course_fakes.h"
#include "private_data_folder.h"
#include "recording_out.h"
#include "service/api_error.h"
#include "shell/messages.h"

// The Windows data folder cannot be moved to a private folder, so these run natively only;
// the Windows settings file is covered by the end-to-end tests.
#ifndef _WIN32
namespace TalvoCli {
namespace {

using Opt = std::optional<std::string>;

// Each test gets its own folder through data_, so reading and writing terminal.json never touches
// settings outside the test.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // The chained assignment clears all three statics at once; Load and Save work on these directly,
  // so every case must start from all unset.
  static void Reset() { Config::Language = Config::Location = Config::UpdateChecked = std::nullopt; }

  void WriteFile(const std::string& bytes) {
    std::filesystem::create_directories(data_.Folder());
    // Binary mode keeps the bytes exact, so a leading byte-order mark or escaped text in a case
    // reaches Load unchanged.
    std::ofstream(data_.Folder() / "terminal.json", std::ios::binary) << bytes;
  }
  // When the file is missing, the stream never opens and the result is an empty string, which no
  // valid Save output equals.
  std::string ReadFile() {
    std::ifstream in(data_.Folder() / "terminal.json", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  Testing::PrivateDataFolder data_;
};

// A language that is not one of the known lower-case codes becomes en, as does a null one,
// whenever the top level is an object or null. An array, an empty file or broken JSON leaves
// everything unset. The first member of the wrong type stops the read and leaves that member and
// everything after it unset. For example, a numeric location keeps language fr but loses the
// update_checked that follows it, while a numeric language loses all three.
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
  // Removing the folder per row makes the no-file row truly fileless and keeps a row from reading
  // the previous row's file.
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
    // Clearing before Load proves the location compared next came back from the file, not from the
    // assignment above.
    Reset();
    Config::Load();
    EXPECT_EQ(c.location, Config::Location);
  }
}

TEST_F(ConfigTest, SaveAfterAnUnreadableLocationWritesNullAndLeavesNoTemporaryFile) {
  // Load stops at the numeric location, so location and update_checked stay unset even though the
  // file held a date.
  WriteFile(R"({"language":"fr","location":7,"update_checked":"2026-01-01"})");
  Config::Load();
  Config::Save();
  EXPECT_EQ(R"({"language":"fr","location":null})", ReadFile());
  // Counting the directory entries checks that terminal.json is the only thing Save leaves in the
  // folder.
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
  // Only the parent is created, so the plain file written next occupies the data folder's own name
  // and Save cannot create the folder.
  std::filesystem::create_directories(data_.Folder().parent_path());
  std::ofstream(data_.Folder()) << "a file where the folder should be";
  EXPECT_THROW(Config::Save(), std::runtime_error);
}

// Wrong word counts, unknown actions and values outside the accepted set print usage to stderr and
// return 1. A get of an unknown key prints an empty line and returns 0, and a get of location with
// nothing set prints the root, /.
TEST_F(ConfigTest, CommandWordsGiveTheirOutputAndExitCode) {
  using Words = std::vector<std::string>;
  const std::string usage = Messages::T("usage");
  struct Case {
    Words words;
    std::string out, err;
    int code;
  } cases[] = {
      {{"get", "language"}, Testing::Line(""), "", 0},
      {{"get", "location"}, Testing::Line("/"), "", 0},
      {{"get", "colour"}, Testing::Line(""), "", 0},
      {{}, "", Testing::Line(usage), 1},
      {{"get"}, "", Testing::Line(usage), 1},
      {{"get", "language", "now"}, "", Testing::Line(usage), 1},
      {{"set", "language", "de"}, "", Testing::Line(usage), 1},
      {{"set", "language", "EN"}, "", Testing::Line(usage), 1},
      {{"set", "colour", "red"}, "", Testing::Line(usage), 1},
      {{"set", "location", "Grand", "cours"}, "", Testing::Line(usage), 1},
      {{"show", "language"}, "", Testing::Line(usage), 1},
  };
  for (const auto& c : cases) {
    Testing::RecordingOut out;
    EXPECT_EQ(c.code, Program::ConfigCommand(c.words)) << ::testing::PrintToString(c.words);
    EXPECT_EQ(c.out, out.Stdout()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(c.err, out.Stderr()) << ::testing::PrintToString(c.words);
  }
  // None of these rows, the refused sets included, may create the settings file.
  EXPECT_FALSE(std::filesystem::exists(data_.Folder() / "terminal.json"));
}

TEST_F(ConfigTest, SetLanguageAnswersInTheNewLanguageAndSaves) {
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::ConfigCommand(std::vector<std::string>{"set", "language", "fr"}));
  // The confirmation comes out in French, so the language is switched before the answer is
  // printed.
  EXPECT_EQ(Testing::Line("Les messages sont maintenant en français."), out.Stdout());
  EXPECT_EQ("fr", Messages::Lang());
  EXPECT_EQ(R"({"language":"fr","location":null})", ReadFile());
  // Messages keeps its language process-wide, so English is restored for later tests that compare
  // English text.
  Messages::SetLang(std::string("en"));
}

// The lower-case path still finds the course titled with a capital letter. The printed location,
// Program::Here and the saved file all use the resolved path with its real title, and the accented
// letter is escaped in the file.
TEST_F(ConfigTest, SetLocationResolvesFromTheRootAndSavesThePath) {
  Testing::CourseContext context;
  context.transport.Get("/api/v1/tree", R"({"courses":[{"id":"c1","title":"Algèbre"}]})");
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::ConfigCommand(std::vector<std::string>{"set", "location", "courses/algèbre"}));
  EXPECT_EQ(Testing::Line("Location: /courses/Algèbre"), out.Stdout());
  EXPECT_EQ("/courses/Algèbre", Program::Here->Path());
  EXPECT_EQ(R"({"language":null,"location":"/courses/Alg\u00E8bre"})", ReadFile());
  context.transport.ExpectAllUsed();
}

// A path that does not resolve lets ApiError escape the command, and Here, Config::Location and
// the file must all be exactly as they were.
TEST_F(ConfigTest, SetLocationThatDoesNotResolveChangesNothing) {
  Testing::CourseContext context;
  context.transport.Get("/api/v1/tree", R"({"courses":[]})");
  Testing::RecordingOut out;
  Node* before = Program::Here;
  EXPECT_THROW(Program::ConfigCommand(std::vector<std::string>{"set", "location", "/courses/nowhere"}),
               ApiError);
  EXPECT_EQ(before, Program::Here);
  EXPECT_EQ(std::nullopt, Config::Location);
  EXPECT_FALSE(std::filesystem::exists(data_.Folder() / "terminal.json"));
}

}  // namespace
}  // namespace TalvoCli
#endif
