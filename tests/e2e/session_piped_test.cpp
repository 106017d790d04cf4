// The interactive session of both builds with its input piped in.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;

// Runs once per build; each test gets an empty data folder, so the session starts signed out.
class PipedSession : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    dataHome_ =
        fs::temp_directory_path() / ("talvo-piped-" + std::to_string(std::random_device{}()));
    fs::create_directories(dataHome_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dataHome_, ignored);
  }

  // talvo without words, reading `input`; its own data folder, so nothing of the user's is
  // read, and a known shell.
  Outcome Session(const std::string& input) {
    // Each entry sets one variable for the child, and the session gets a 60-second limit.
    return TalvoE2e::Run(TalvoArgv(), input, std::chrono::seconds(60),
                         {{"XDG_DATA_HOME", dataHome_.string()}, {"SHELL", "/bin/sh"}});
  }

  // The "Not logged in" line comes from the empty data folder.
  std::string Greeting() const {
    return Line("Talvo terminal " + std::string(TALVO_EXPECTED_VERSION) +
                ". Type /help, or ask Talvo anything. exit to quit.") +
           Line("Not logged in. Run: talvo auth login");
  }

  std::string Help() const {
    return Line(
        "Navigation: ls [path], cd <path>, pwd, tree [path], cat <page>, find -name <words>, grep "
        "<words>\n"
        "Commands:   /login, /logout, /status, /apply -f <file.md> [page], /browse [path],\n"
        "            /edit [<page>] [--out <file.md> | --from <file.md>]\n"
        "            /config set language en|fr, /help, exit\n"
        "Shell:      !<command> runs in your shell\n"
        "Anything else is sent to Talvo, at the place you are (cd).");
  }

 private:
  fs::path dataHome_;
};

const std::string kPrompt = "talvo:/> ";

TEST_P(PipedSession, EmptyInputGreetsPromptsAndEnds) {
  const Outcome got = Session("");
  // When the input ends without a command, the last prompt is followed by an empty line.
  EXPECT_EQ(Greeting() + kPrompt + Line(""), got.out);
  EXPECT_EQ("", got.err);
  EXPECT_EQ(0, got.code);
}

TEST_P(PipedSession, LinesAreAnsweredInOrder) {
  // Traced line by line: /help prints the help; the empty line prompts again; !echo hi prints hi;
  // /exit and /café are unknown commands; "Exit" goes to Talvo, which reports not logged in; \xFF
  // appears as U+FFFD; quit ends the session, so the last /help is never answered. After hi come
  // five prompts.
  const Outcome got = Session("/help\n\n!echo hi\n/exit\nExit\n/caf\xC3\xA9\n/\xFF\nquit\n/help\n");
  EXPECT_EQ(Greeting() + kPrompt + Help() + kPrompt + kPrompt + Line("hi") + kPrompt + kPrompt +
                kPrompt + kPrompt + kPrompt,
            got.out);
  EXPECT_EQ(Line("Unknown command: exit. Try /help.") +
                Line("Not logged in. Run: talvo auth login") +
                Line("Unknown command: café. Try /help.") +
                Line("Unknown command: \uFFFD. Try /help."),
            got.err);
  EXPECT_EQ(0, got.code);
}

TEST_P(PipedSession, ByteOrderMarkAtTheStartIsNotPartOfTheLine) {
  // The BOM before the first line is dropped, so "/help" is recognised.
  const Outcome got = Session("\xEF\xBB\xBF/help\n");
  EXPECT_EQ(Greeting() + kPrompt + Help() + kPrompt + Line(""), got.out);
  EXPECT_EQ("", got.err);
}

TEST_P(PipedSession, CarriageReturnBelongsToTheLineEnd) {
  // Were the CR kept, the backslash would not end the line and nothing would continue.
  const Outcome got = Session("/help \\\r\n\r\n!echo hi\r\n/exit\r\n");
  EXPECT_EQ(
      Greeting() + kPrompt + "... " + Help() + kPrompt + Line("hi") + kPrompt + kPrompt + Line(""),
      got.out);
  EXPECT_EQ(Line("Unknown command: exit. Try /help."), got.err);
  EXPECT_EQ(0, got.code);
}

TEST_P(PipedSession, LastLineWithoutLineEndIsRead) {
  // "/exit" without a newline is still read as a line, giving one error, then the end of input
  // adds an empty line.
  const Outcome got = Session("/exit");
  EXPECT_EQ(Greeting() + kPrompt + kPrompt + Line(""), got.out);
  EXPECT_EQ(Line("Unknown command: exit. Try /help."), got.err);
}

// Each test runs once for the Native build and once for the Windows build; BuildName gives the
// instance names.
INSTANTIATE_TEST_SUITE_P(Builds, PipedSession, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
