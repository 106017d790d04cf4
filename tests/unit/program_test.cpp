/*
 * Tests the command-line entry points: how global options are pulled out of the words, how Main
 * dispatches and which exit codes it returns, help output, JSON printing, and how Fail turns each
 * service error code into a message on stderr and an exit code. The fixture moves XDG_DATA_HOME to
 * a fresh temporary folder once for the whole suite. It calls ResetState before and after each
 * test, because Program keeps settings such as JsonOut and the language between calls.
 */
#include "shell/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "recording_out.h"
#include "service/api_error.h"
#include "shell/messages.h"

namespace TalvoCli {
namespace {

using Testing::Line;
using Testing::RecordingOut;
using Words = std::vector<std::string>;

class ProgramTest : public ::testing::Test {
 protected:
  // Main reads the stored login at start-up: on POSIX that is a file in the user's data
  // folder, which these tests must never touch. (The Windows build reads the Wine
  // prefix's credential store, which belongs to the test run.)
  static void SetUpTestSuite() {
#ifndef _WIN32
    // The previous value is saved so TearDownTestSuite can put it back; the random suffix keeps
    // runs apart.
    if (const char* data = std::getenv("XDG_DATA_HOME")) savedDataHome_ = data;
    dataHome_ = std::filesystem::temp_directory_path() /
                ("talvo-program-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dataHome_);
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
#endif
  }
  // Restores the variable, or unsets it if it was unset before, then removes the folder, ignoring
  // errors.
  static void TearDownTestSuite() {
#ifndef _WIN32
    if (savedDataHome_) {
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
#endif
  }

  // Program keeps static state, such as JsonOut, which outlives Main in JsonOptionHoldsForTheRun,
  // and the language set in FailSpeaksFrench. Resetting on both sides keeps tests independent of
  // their order.
  void SetUp() override { Program::ResetState(); }
  void TearDown() override { Program::ResetState(); }

 private:
  // static inline, so they are shared by the whole suite and set once in SetUpTestSuite.
  static inline std::filesystem::path dataHome_;
  static inline std::optional<std::string> savedDataHome_;
};

// "-o json" pairs are taken out anywhere, repeats included, up to an -o with any other value; from
// there on the -o words stay. Then the first --lang takes the next word whatever it is, mapping
// anything but an exact "fr" to "en", and any later --lang stays. So in "ls --lang -o xml", the -o
// becomes the language and "xml" is left.
TEST_F(ProgramTest, GlobalOptionsAreTakenFromAnywhere) {
  struct Case {
    Words words, rest;
    bool json;
    std::optional<std::string> lang;
  } cases[] = {
      {{"-o", "json"}, {}, true, {}},
      {{"ls", "-o", "json", "/courses"}, {"ls", "/courses"}, true, {}},
      {{"-o", "json", "-o", "json", "ls"}, {"ls"}, true, {}},
      {{"-o", "xml", "-o", "json", "ls"}, {"-o", "xml", "-o", "json", "ls"}, false, {}},
      {{"-o", "json", "-o", "xml", "-o", "json"}, {"-o", "xml", "-o", "json"}, true, {}},
      {{"ls", "-o"}, {"ls", "-o"}, false, {}},
      {{"-o", "JSON", "ls"}, {"-o", "JSON", "ls"}, false, {}},
      {{"--lang"}, {"--lang"}, false, {}},
      {{"--lang", "de", "ls"}, {"ls"}, false, "en"},
      {{"--lang", "fr", "--lang", "en"}, {"--lang", "en"}, false, "fr"},
      {{"--lang", "FR", "ls"}, {"ls"}, false, "en"},
      // "-o json" goes first, which leaves "--lang" last.
      {{"ls", "--lang", "-o", "json"}, {"ls", "--lang"}, true, {}},
      {{"ls", "--lang", "-o", "xml"}, {"ls", "xml"}, false, "en"},
      {{"--lang", "fr", "-o", "json", "cat", "x"}, {"cat", "x"}, true, "fr"},
  };
  for (auto& c : cases) {
    Words words = c.words;
    // Removes the words it takes from words in place.
    const Program::GlobalOptions options = Program::TakeGlobalOptions(words);
    const std::string name = ::testing::PrintToString(c.words);
    EXPECT_EQ(c.rest, words) << name;
    EXPECT_EQ(c.json, options.json) << name;
    EXPECT_EQ(c.lang, options.lang) << name;
  }
}

// --version wins over anything after it, and help ignores extra words. Command names are
// case-sensitive. Words left by TakeGlobalOptions are reported as the unknown command, in French
// once --lang fr was taken, with control characters removed. A bare -p or auth prints usage to
// stderr with code 1.
TEST_F(ProgramTest, DispatchOfTheCommandLine) {
  const std::string usage = Messages::T("usage");
  const std::string version = "talvo " + std::string(Program::Version);
  struct Case {
    Words words;
    std::string out, err;
    int code;
  } cases[] = {
      {{"--version"}, Line(version), "", 0},
      {{"--version", "--help", "nonsense"}, Line(version), "", 0},
      {{"--help"}, Line(usage), "", 0},
      {{"-h"}, Line(usage), "", 0},
      {{"help", "foo"}, Line(usage), "", 0},
      {{"HELP"}, "", Line("Unknown command: HELP. Try /help."), 1},
      {{""}, "", Line("Unknown command: . Try /help."), 1},
      {{"-p"}, "", Line(usage), 1},
      {{"auth"}, "", Line(usage), 1},
      {{"install", "now"}, "", Line("Unknown command: install. Try /help."), 1},
      {{"-o", "xml", "-o", "json", "ls"}, "", Line("Unknown command: -o. Try /help."), 1},
      {{"--lang"}, "", Line("Unknown command: --lang. Try /help."), 1},
      {{"--lang", "fr", "--lang", "en"}, "", Line("Commande inconnue : --lang. Essayez /help."), 1},
      {{"--lang", "de", "nope"}, "", Line("Unknown command: nope. Try /help."), 1},
      {{"bogus\x1b[2J"}, "", Line("Unknown command: bogus[2J. Try /help."), 1},
  };
  for (const auto& c : cases) {
    // Reset per case, since one Main can leave the language or JSON mode set for the next.
    Program::ResetState();
    RecordingOut out;
    const int code = Program::Main(c.words);
    const std::string name = ::testing::PrintToString(c.words);
    EXPECT_EQ(c.code, code) << name;
    EXPECT_EQ(c.out, out.Stdout()) << name;
    EXPECT_EQ(c.err, out.Stderr()) << name;
  }
}

TEST_F(ProgramTest, HelpOfTheTablePrintsTheHelpTextOnlyInTheSession) {
  RecordingOut out;
  const Words words{"help", "extra"};
  // The second argument chooses the session form: true prints the help text, false the usage; both
  // succeed.
  EXPECT_EQ(0, Program::Command(words, true));
  EXPECT_EQ(0, Program::Command(words, false));
  EXPECT_EQ(Line(Messages::T("help")) + Line(Messages::T("usage")), out.Stdout());
  EXPECT_EQ("", out.Stderr());
}

TEST_F(ProgramTest, JsonOptionHoldsForTheRun) {
  RecordingOut out;
  // The option is taken even after --version, and JsonOut stays set once Main returns.
  Program::Main({"--version", "-o", "json"});
  EXPECT_TRUE(Program::JsonOut);
}

TEST_F(ProgramTest, PrintJsonIsOneRelaxedLineOrNull) {
  RecordingOut out;
  // Printed unescaped: non-ASCII letters and angle brackets pass through, numbers keep their form,
  // and an absent value prints as null.
  Program::PrintJson(Json::parse(R"({"title":"Élan <b>","n":[1,2.5]})"));
  Program::PrintJson(std::nullopt);
  EXPECT_EQ(Line(R"({"title":"Élan <b>","n":[1,2.5]})") + Line("null"), out.Stdout());
}

struct FailCase {
  std::string name;
  std::string code;
  std::optional<Json> body;
  std::string err;
  int exit;
};

// Login codes exit 4 and the rest 1. retry_after is read from a number or a numeric string, and is
// 60 otherwise. Ambiguous ids are padded to 24 UTF-16 units: é😀 (three units) gets 21 spaces, a
// 30-unit id gets none, and a missing id is all blanks.
TEST_F(ProgramTest, FailMapsEveryServiceErrorToItsMessageAndCode) {
  const std::string id30(30, 'k');
  const FailCase cases[] = {
      {"invalid_token is not a key", "invalid_token", {},
       Line("Authentication required. Run: talvo auth login"), 4},
      {"token_revoked has its own", "token_revoked", {},
       Line("This terminal was signed out (Security). Run: talvo auth login"), 4},
      {"authentication_required", "authentication_required", {},
       Line("Authentication required. Run: talvo auth login"), 4},
      {"not_logged_in", "not_logged_in", {}, Line("Not logged in. Run: talvo auth login"), 4},
      {"rate_limited without body", "rate_limited", {}, Line("Too many requests. Try again in 60 s."), 1},
      {"rate_limited with a number", "rate_limited", Json::parse(R"({"retry_after":30})"),
       Line("Too many requests. Try again in 30 s."), 1},
      {"rate_limited with a string", "rate_limited", Json::parse(R"({"retry_after":"12"})"),
       Line("Too many requests. Try again in 12 s."), 1},
      {"rate_limited with null", "rate_limited", Json::parse(R"({"retry_after":null})"),
       Line("Too many requests. Try again in 60 s."), 1},
      {"rate_limited with an array body", "rate_limited", Json::parse("[1]"),
       Line("Too many requests. Try again in 60 s."), 1},
      {"no_such_path keeps the quotes typed", "no_such_path", Json("\"/courses/x\""),
       Line("No such place: \"/courses/x\""), 1},
      {"no_such_path without a body", "no_such_path", {}, Line("No such place: "), 1},
      {"ambiguous", "ambiguous",
       Json::parse(R"({"segment":"Intro","candidates":[{"id":"a1","title":"Intro"},)"
                   R"({"id":")" + id30 + R"(","title":"Intro"},{"title":"Né"}]})"),
       Line("Intro is ambiguous; use one of these ids:") + Line("  a1" + std::string(22, ' ') + " Intro") +
           Line("  " + id30 + " Intro") + Line("  " + std::string(24, ' ') + " Né"),
       1},
      {"ambiguous pads in UTF-16 units", "ambiguous",
       Json::parse(R"({"segment":"x","candidates":[{"id":"é😀","title":"t"}]})"),
       Line("x is ambiguous; use one of these ids:") + Line("  é😀" + std::string(21, ' ') + " t"), 1},
      {"ambiguous without a body", "ambiguous", {}, Line(" is ambiguous; use one of these ids:"), 1},
      {"a key of the table", "scope_required", {},
       Line("This needs your students' data: talvo auth login -s students:read (it lasts one working day)."), 1},
      {"unavailable", "unavailable", {}, Line("Talvo is unreachable right now. Try again in a moment."), 1},
      {"not a key", "quota_exceeded", {}, Line("Talvo refused: quota_exceeded"), 1},
      {"a code with controls", "bad\x1b[31m", {}, Line("Talvo refused: bad[31m"), 1},
  };
  for (const auto& c : cases) {
    RecordingOut out;
    // Status 0 throughout: only the code and the body choose the message.
    EXPECT_EQ(c.exit, Program::Fail(ApiError(c.code, 0, c.body))) << c.name;
    EXPECT_EQ(c.err, out.Stderr()) << c.name;
    EXPECT_EQ("", out.Stdout()) << c.name;
  }
}

TEST_F(ProgramTest, FailSpeaksFrench) {
  Messages::SetLang(std::string("fr"));
  RecordingOut out;
  // Status 429 changes nothing: the message follows the code and the language set above, which
  // TearDown resets.
  EXPECT_EQ(1, Program::Fail(ApiError("rate_limited", 429, std::nullopt)));
  EXPECT_EQ(Line("Trop de requêtes. Réessayez dans 60 s."), out.Stderr());
}

TEST(ApiErrorTest, MessageIsTheCode) {
  const ApiError error("no_such_path", 0, Json("/x"));
  const std::exception& base = error;
  // what() gives the code, read here through a std::exception reference.
  EXPECT_STREQ("no_such_path", base.what());
  EXPECT_EQ(0, error.Status);
}

}  // namespace
}  // namespace TalvoCli
