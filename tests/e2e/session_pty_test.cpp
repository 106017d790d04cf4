// The interactive session of the native build at a terminal: prompt, continuation, the ways
// out, routing, the shell escape, Ctrl-C and the arrival screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "child.h"
#include "pty_child.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;

const std::string kPrompt = "talvo:/> ";
// Signed out, a line for the assistant ends with the sign-in hint.
const std::string kAssistantSignedOut = "Not logged in. Run: talvo auth login\n";

class SessionAtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data folder of its own: no settings or stored login of the user are read.
    dataHome_ = fs::temp_directory_path() / ("talvo-pty-" + std::to_string(std::random_device{}()));
    fs::create_directories(dataHome_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dataHome_, ignored);
  }

  // The session on a terminal of that width, with this environment on top of ours (where
  // NO_COLOR is left out unless given).
  std::unique_ptr<PtyChild> Start(Environment extra = {{"NO_COLOR", "1"}},
                                  unsigned short columns = 100) {
    extra.emplace_back("XDG_DATA_HOME", dataHome_.string());
    extra.emplace_back("SHELL", "/bin/sh");
    const bool noColorGiven = std::any_of(extra.begin(), extra.end(),
                                          [](const auto& e) { return e.first == "NO_COLOR"; });
    std::vector<std::string> entries;
    for (std::string& entry : ChildEnvironment(extra)) {
      if (!noColorGiven && entry.starts_with("NO_COLOR=")) continue;
      entries.push_back(std::move(entry));
    }
    return std::make_unique<PtyChild>(std::vector<std::string>{TALVO_EXE}, entries, columns);
  }

  // The session with no arrival screen, past its greeting and first prompt.
  std::unique_ptr<PtyChild> StartAtPrompt() {
    auto child = Start();
    EXPECT_TRUE(child->Expect("Talvo terminal " + std::string(TALVO_EXPECTED_VERSION) +
                              ". Type /help, or ask Talvo anything. exit to quit.\n"
                              "Not logged in. Run: talvo auth login\n" +
                              kPrompt))
        << child->Shown();
    return child;
  }

 private:
  fs::path dataHome_;
};

TEST_F(SessionAtTerminal, ExitQuitAndEndOfInputEndTheSession) {
  const struct {
    std::string keys;
    std::string last;  // what the session shows after the echo of the keys
  } cases[] = {
      {"exit\n", ""},
      {"  quit  \n", ""},
      {"\x04", "\n"},  // Ctrl-D at the start of a line: end of input, then an empty line
  };
  for (const auto& c : cases) {
    auto child = StartAtPrompt();
    child->Type(c.keys);
    EXPECT_EQ(0, child->Wait()) << c.keys;
    const std::string& shown = child->Shown();
    EXPECT_TRUE(shown.ends_with(kPrompt + (c.keys == "\x04" ? "" : c.keys) + c.last))
        << c.keys << ": " << shown;
  }
}

TEST_F(SessionAtTerminal, SlashLinesGoToTheCommandTable) {
  auto child = StartAtPrompt();
  child->Type("/help\n");
  EXPECT_TRUE(child->Expect("Shell:      !<command> runs in your shell\n"));
  EXPECT_TRUE(child->Expect(kPrompt));
  child->Type("/exit\n");
  EXPECT_TRUE(child->Expect("Unknown command: exit. Try /help.\n" + kPrompt));
  child->Type("/\n");
  EXPECT_TRUE(child->Expect("Unknown command: . Try /help.\n" + kPrompt));
  child->Type("/ ls\n");
  EXPECT_TRUE(child->Expect("Unknown command: . Try /help.\n" + kPrompt));
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

TEST_F(SessionAtTerminal, OtherLinesGoToTheAssistant) {
  auto child = StartAtPrompt();
  for (const char* line : {"Exit", "help", "EDIT", "edit page --from x.md"}) {
    child->Type(std::string(line) + "\n");
    EXPECT_TRUE(child->Expect(std::string(line) + "\n" + kAssistantSignedOut + kPrompt)) << line;
  }
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

// What the session shows for a typed line, between the line's echo and the next prompt.
std::string Answer(PtyChild& child, const std::string& line) {
  child.Type(line + "\n");
  EXPECT_TRUE(child.Expect(line + "\n")) << line;
  const std::size_t from = child.Matched();
  EXPECT_TRUE(child.Expect(kPrompt)) << line;
  return child.Shown().substr(from, child.Matched() - kPrompt.size() - from);
}

TEST_F(SessionAtTerminal, EditFormsGoToTheCommandTable) {
  auto child = StartAtPrompt();
  for (const char* line : {"edit", "edit --out page.md", "edit --from page.md"}) {
    const std::string answer = Answer(*child, line);
    EXPECT_EQ(Answer(*child, std::string("/") + line), answer) << line;
    EXPECT_NE(kAssistantSignedOut, answer) << line;
  }
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

TEST_F(SessionAtTerminal, BackslashContinuesOnTheNextLine) {
  auto child = StartAtPrompt();
  child->Type("/help \\\n");
  EXPECT_TRUE(child->Expect("/help \\\n... "));
  child->Type("\n");
  EXPECT_TRUE(child->Expect("Shell:      !<command> runs in your shell\n"));
  EXPECT_TRUE(child->Expect(kPrompt));
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

TEST_F(SessionAtTerminal, ShellEscapeRunsInTheTerminal) {
  auto child = StartAtPrompt();
  child->Type("!echo hi; echo $((6 * 7))\n");
  EXPECT_TRUE(child->Expect("!echo hi; echo $((6 * 7))\nhi\n42\n" + kPrompt));
  // The shell reads the same terminal.
  child->Type("!read answer; echo got $answer\n");
  EXPECT_TRUE(child->Expect("!read answer; echo got $answer\n"));
  child->Type("yes\n");
  EXPECT_TRUE(child->Expect("got yes\n" + kPrompt));
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

TEST_F(SessionAtTerminal, CtrlCAtThePromptDoesNotEndTheSession) {
  auto child = StartAtPrompt();
  child->Type("half a line\x03");
  // The terminal throws away the half line; the session keeps reading.
  child->Type("/help\n");
  EXPECT_TRUE(child->Expect("Shell:      !<command> runs in your shell\n")) << child->Shown();
  EXPECT_TRUE(child->Expect(kPrompt));
  child->Type("\x03\x03");
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait()) << child->Shown();
}

TEST_F(SessionAtTerminal, CtrlCInTheShellEndsTheCommandNotTheSession) {
  auto child = StartAtPrompt();
  // cat answering shows that it runs, reading the terminal, when Ctrl-C comes.
  child->Type("!exec cat\n");
  ASSERT_TRUE(child->Expect("!exec cat\n"));
  child->Type("ping\n");
  ASSERT_TRUE(child->Expect("ping\nping\n")) << child->Shown();
  child->Type("\x03");
  EXPECT_TRUE(child->Expect(kPrompt)) << child->Shown();
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());
}

TEST_F(SessionAtTerminal, ArrivalScreenOnAWideColourTerminal) {
  auto child = Start({{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, 100);
  // NO_COLOR defined, even empty, keeps the plain banner.
  EXPECT_TRUE(child->Expect("Talvo terminal ")) << child->Shown();
  child->Type("exit\n");
  EXPECT_EQ(0, child->Wait());

  auto wide = Start({{"TERM", "xterm-256color"}}, 100);
  ASSERT_TRUE(wide->Expect("Sign in with /login\n\n" + kPrompt)) << wide->Shown();
  const std::string shown = wide->Shown();
  EXPECT_NE(std::string::npos, shown.find("\n  \x1b[38;2;138;164;246m\u2588"));
  EXPECT_NE(std::string::npos,
            shown.find("  Terminal  \x1b[2m" TALVO_EXPECTED_VERSION "\x1b[0m\n"));
  EXPECT_EQ(std::string::npos, shown.find("Talvo terminal "));
  EXPECT_EQ(std::string::npos, shown.find("Not logged in"));
  wide->Type("exit\n");
  EXPECT_EQ(0, wide->Wait());
}

TEST_F(SessionAtTerminal, NarrowOrUntypedTerminalGetsTheBanner) {
  const struct {
    Environment env;
    unsigned short columns;
  } cases[] = {
      {{{"TERM", "xterm-256color"}}, 61},
      {{{"TERM", "dumb"}}, 100},
      {{{"TERM", ""}}, 100},
  };
  for (const auto& c : cases) {
    auto child = Start(c.env, c.columns);
    EXPECT_TRUE(child->Expect("Not logged in. Run: talvo auth login\n" + kPrompt)) << c.columns;
    EXPECT_EQ(std::string::npos, child->Shown().find("\x1b[")) << c.columns;
    child->Type("exit\n");
    EXPECT_EQ(0, child->Wait());
  }
}

}  // namespace
}  // namespace TalvoE2e
