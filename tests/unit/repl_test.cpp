/*
 * Tests the interactive session: how a line is split into words, how physical input lines join
 * into logical ones, how raw input pieces are cut into lines, and how the session loop routes each
 * line and prints its greeting, prompts and notices. The Session fixture fills every hook of a
 * Program::ReplContext with a lambda that logs a tagged entry, so a test states routing as a list
 * of entries, and Run drops the start-up entries from it. RecordingOut captures each stream while
 * it lives, and ScriptedInput supplies the lines Program::ReadLine reads while it lives, so both
 * are created before the call under test.
 */
#include "shell/repl.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "recording_out.h"
#include "scripted_input.h"
#include "service/api_error.h"
#include "shell/messages.h"
#include "shell/program.h"

namespace TalvoCli {
namespace {

using Testing::Line;
using Testing::RecordingOut;
using Words = std::vector<std::string>;

// Quotes group text into one word and are themselves dropped, and they join rather than split:
// "a\"\"b" gives the single word "ab", while "\"\"" alone adds no word at all.
TEST(Words, SplitsAtSpacesOutsideQuotes) {
  const struct {
    std::string line;
    Words words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"\"\"", {}},
      {"a\"\"b", {"ab"}},
      {"a \"b  c ", {"a", "b  c "}},  // never closed: the rest of the line, spaces kept
      {"a   b", {"a", "b"}},
      {"\" \"", {" "}},
      {"a\tb c", {"a\tb", "c"}},   // only U+0020 separates
      {"a\\\"b c\"", {"a\\b c"}},  // a backslash escapes nothing
      {"grep -r \"x\"y", {"grep", "-r", "xy"}},
      {"café \"crème brûlée\" 😀", {"café", "crème brûlée", "😀"}},
      {"a\u3000b", {"a\u3000b"}},  // other white space is part of a word
  };
  // The line is streamed after a failure so the failing case is named in the output.
  for (const auto& c : cases) EXPECT_EQ(c.words, Program::Words(c.line)) << c.line;
}

// The physical lines offered, the logical line expected (nullopt at end of input), and the exact
// stdout text, which holds only continuation prompts.
struct ReadLineCase {
  const char* name;
  std::deque<std::string> lines;
  std::optional<std::string> line;
  std::string prompts;
};

// A final backslash always continues the line: it is dropped, a line feed joins the next physical
// line, and "... " is printed once per extra line read. With two backslashes, "a\\\\" keeps one
// and still continues. Byte order marks are dropped only at the start of a physical line, every
// one in a row, on continuation lines too. End of input after a continuation yields what was read
// so far, ending in the line feed.
TEST(ReadLine, JoinsContinuedLinesAndDropsByteOrderMarks) {
  const ReadLineCase cases[] = {
      {"plain", {"hello", "next"}, "hello", ""},
      {"empty line is a line", {"", "next"}, "", ""},
      {"continued", {"first \\", "second"}, "first \nsecond", "... "},
      {"two backslashes keep one", {"a\\\\", "b"}, "a\\\nb", "... "},
      {"three physical lines", {"a\\", "b\\", "c"}, "a\nb\nc", "... ... "},
      {"backslash alone", {"\\", "x"}, "\nx", "... "},
      {"backslash inside", {"a\\b"}, "a\\b", ""},
      {"mark at the start", {"\xEF\xBB\xBFhello"}, "hello", ""},
      {"every leading mark", {"\xEF\xBB\xBF\xEF\xBB\xBFhi"}, "hi", ""},
      {"mark inside stays", {"a\xEF\xBB\xBF"}, "a\xEF\xBB\xBF", ""},
      {"mark on a continuation", {"a\\", "\uFEFFb"}, "a\nb", "... "},
      {"end of input", {}, std::nullopt, ""},
      {"end after a continuation", {"abc\\"}, "abc\n", "... "},
  };
  // Each case gets its own recorder and input so prompts and unread lines of one case cannot reach
  // the next.
  for (const auto& c : cases) {
    RecordingOut out;
    Testing::ScriptedInput input(c.lines);
    EXPECT_EQ(c.line, Program::ReadLine()) << c.name;
    EXPECT_EQ(c.prompts, out.Stdout()) << c.name;
  }
}

// ReadLine reads no further than its logical line needs: two reads for the continued pair, leaving
// "three" for the next call.
TEST(ReadLine, StopsReadingAtTheLogicalLineEnd) {
  RecordingOut out;
  Testing::ScriptedInput input({"one \\", "two", "three"});
  EXPECT_EQ("one \ntwo", Program::ReadLine());
  EXPECT_EQ(2, input.Reads());
  EXPECT_EQ("three", Program::ReadLine());
  EXPECT_EQ(std::nullopt, Program::ReadLine());
}

// Input that arrives in the pieces given, then ends.
Program::PhysicalLines Pieces(std::vector<std::string> pieces, int* reads = nullptr) {
  // The queue is held by shared_ptr so it outlives this function and the by-value capture still
  // draws from a single queue.
  auto queue = std::make_shared<std::deque<std::string>>(pieces.begin(), pieces.end());
  return Program::PhysicalLines([queue, reads]() -> std::optional<std::string> {
    // Every call is counted, including calls made after the input has ended, so a test can see
    // whether the source is polled again.
    if (reads != nullptr) ++*reads;
    if (queue->empty()) return std::nullopt;
    std::string piece = queue->front();
    queue->pop_front();
    return piece;
  });
}

// Collects lines until the first nullopt; every line after the end is lost by design of the loop.
std::vector<std::string> Drain(Program::PhysicalLines lines) {
  std::vector<std::string> got;
  while (std::optional<std::string> line = lines.Next()) got.push_back(*line);
  return got;
}

// Lines are cut at LF wherever the pieces break. Exactly one CR directly before an LF is dropped
// with it, even across pieces, so "x\r\r\n" gives "x\r"; any other CR stays. A character split
// between pieces is joined before decoding, and an invalid byte becomes U+FFFD. A backslash is
// kept as plain text here, since joining is ReadLine's work.
TEST(PhysicalLines, CutsAtLineFeedsWhateverThePieces) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    Words lines;
  } cases[] = {
      {"nothing", {}, {}},
      {"one empty line", {"\n"}, {""}},
      {"last line without its end", {"a\nb"}, {"a", "b"}},
      {"CRLF", {"a\r\nb\r\n"}, {"a", "b"}},
      {"CRLF cut between pieces", {"a\r", "\nb\n"}, {"a", "b"}},
      {"only one CR belongs to the end", {"x\r\r\n"}, {"x\r"}},
      {"a lone CR stays", {"a\rb\n"}, {"a\rb"}},
      {"a CR at the very end stays", {"a\r"}, {"a\r"}},
      {"many lines in one piece", {"1\n2\n3\n"}, {"1", "2", "3"}},
      {"one line in many pieces", {"ab", "c", "d\n"}, {"abcd"}},
      {"a character cut between pieces", {"caf\xC3", "\xA9\n"}, {"café"}},
      {"invalid UTF-8", {"\xFFz\n"}, {"\uFFFDz"}},
      {"backslash then CRLF", {"a\\\r\n"}, {"a\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, Drain(Pieces(c.pieces))) << c.name;
}

// After the source returns nullopt once, Next answers nullopt without asking it again: three Next
// calls make only two reads.
TEST(PhysicalLines, StaysEndedOnceInputEnds) {
  int reads = 0;
  Program::PhysicalLines lines = Pieces({"a"}, &reads);
  EXPECT_EQ("a", lines.Next());
  EXPECT_EQ(std::nullopt, lines.Next());
  EXPECT_EQ(std::nullopt, lines.Next());
  EXPECT_EQ(2, reads);
}

// The greeting line printed when the arrival screen does not replace it, carrying the program
// version.
std::string Banner() {
  return Line("Talvo terminal " + std::string(Program::Version) +
              ". Type /help, or ask Talvo anything. exit to quit.");
}

// A session whose every outside part records what it was asked.
class Session : public ::testing::Test {
 protected:
  // English is set first so expected texts match. Each hook reads the fixture fields at call time,
  // so a test may change them before Run or from inside a command.
  Session() {
    Messages::SetLang(std::string("en"));
    // The return value tells the session whether an arrival screen was shown in place of the
    // banner and sign-in hint.
    context.arrival = [this](std::string_view version, bool signedIn) {
      log.push_back("arrival " + std::string(version) + (signedIn ? " in" : " out"));
      return arrivalShows;
    };
    context.loggedIn = [this] { return signedIn; };
    context.restoreLocation = [this] {
      log.push_back("restore");
      // Throws a service error so the test can show that a failed restore neither prints nor stops
      // the start-up.
      if (restoreFails) throw ApiError("no_such_path", 0, Json("/courses/gone"));
    };
    context.installInterruptHandler = [this] { log.push_back("handler"); };
    context.startNotice = [this] {
      log.push_back("notice");
      // Moving the future out leaves notice empty; a test that runs the session again sets a new
      // future before each Run.
      return std::move(notice);
    };
    context.shortPlace = [this] { return place; };
    context.shell = [this](std::string_view command) {
      log.push_back("shell [" + std::string(command) + "]");
    };
    // Returns 3 while Repl is still expected to return 0, so a command's own code does not become
    // the session's result.
    context.command = [this](std::span<const std::string> words) {
      std::string entry = "command";
      for (const std::string& w : words) entry += " [" + w + "]";
      log.push_back(entry);
      if (onCommand) onCommand(words);
      return 3;
    };
    // Only lines starting with "ls" or "cd " are taken, and their words are then passed to
    // command; any other line yields nullopt and goes on to turn.
    context.navigation = [this](std::string_view line) -> std::optional<Words> {
      log.push_back("navigation [" + std::string(line) + "]");
      if (line.starts_with("ls") || line.starts_with("cd ")) return Program::Words(line);
      return std::nullopt;
    };
    context.turn = [this](std::string_view line) {
      log.push_back("turn [" + std::string(line) + "]");
      return 1;
    };
  }

  // Runs the session over the lines; its log after the start-up steps.
  Words Run(std::deque<std::string> lines) {
    Testing::ScriptedInput input(std::move(lines));
    // Repl returns 0 both at end of input and after exit or quit.
    EXPECT_EQ(0, Program::Repl(context));
    Words routed;
    // Start-up entries are skipped so the result lists only what the input lines reached.
    for (const std::string& entry : log) {
      if (entry.starts_with("arrival") || entry == "restore" || entry == "handler" ||
          entry == "notice")
        continue;
      routed.push_back(entry);
    }
    return routed;
  }

  Program::ReplContext context;
  Words log;
  bool arrivalShows = false;
  bool signedIn = false;
  bool restoreFails = false;
  std::string place = "/";
  std::future<std::optional<std::string>> notice;
  std::function<void(std::span<const std::string>)> onCommand;
  // Declared last, so it is destroyed first and restores the sink that was active before the
  // fixture; a RecordingOut made inside a test body sits on top of it for its scope.
  RecordingOut out;
};

// Lines are trimmed at both ends first, keeping inner runs of spaces. "!" sends the rest unsplit
// to shell, "/" sends its words to command, even an empty first word, and "/exit" is only a
// command. "edit" alone or followed by --out or --from is a command without the slash. Anything
// else goes to navigation and, when declined, to turn; matching is case-sensitive, so "EDIT" and
// "Exit" become turns.
TEST_F(Session, RoutesEachLineToOnePlace) {
  const struct {
    std::string line;
    Words routed;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"!dir", {"shell [dir]"}},
      {"!", {"shell []"}},
      {"!  echo hi", {"shell [  echo hi]"}},
      {"  !ls  ", {"shell [ls]"}},
      {"/help", {"command [help]"}},
      {"/exit", {"command [exit]"}},
      {"/", {"command []"}},
      {"/ ls", {"command [] [ls]"}},
      {"/ls -l /courses", {"command [ls] [-l] [/courses]"}},
      {"/find -name \"two words\"", {"command [find] [-name] [two words]"}},
      {"/\"x y\" z", {"command [x y] [z]"}},
      {"edit", {"command [edit]"}},
      {"edit --out page.md", {"command [edit] [--out] [page.md]"}},
      {"edit --from \"my page.md\"", {"command [edit] [--from] [my page.md]"}},
      {"edit page --from x.md",
       {"navigation [edit page --from x.md]", "turn [edit page --from x.md]"}},
      {"edit --outx", {"navigation [edit --outx]", "turn [edit --outx]"}},
      {"EDIT", {"navigation [EDIT]", "turn [EDIT]"}},
      {"ls /courses", {"navigation [ls /courses]", "command [ls] [/courses]"}},
      {"  cd  x ", {"navigation [cd  x]", "command [cd] [x]"}},
      {"help", {"navigation [help]", "turn [help]"}},
      {"Exit", {"navigation [Exit]", "turn [Exit]"}},
      {"what is in  \"week 2\"?",
       {"navigation [what is in  \"week 2\"?]", "turn [what is in  \"week 2\"?]"}},
  };
  // The fixture persists across cases, so the log is cleared before each Run.
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(c.routed, Run({c.line})) << c.line;
  }
}

// The session ends before "ls after" is read, and the last thing printed is the prompt itself,
// unlike end of input, which adds an empty line.
TEST_F(Session, ExitAndQuitEndTheSessionSilently) {
  for (const char* line : {"exit", "quit", "  exit  ", "\texit"}) {
    log.clear();
    RecordingOut lineOut;
    EXPECT_EQ(Words{}, Run({line, "ls after"})) << line;
    EXPECT_TRUE(lineOut.Stdout().ends_with("talvo:/> ")) << line;  // no empty line after it
  }
}

// With no input, the output is the banner, the sign-in hint, one prompt and an empty line.
// Start-up runs arrival, handler, then notice, and restore is not called while signed out.
TEST_F(Session, SignedOutGreetingAndEndOfInput) {
  Run({});
  EXPECT_EQ(Banner() + Line("Not logged in. Run: talvo auth login") + "talvo:/> " + Line(""),
            out.Stdout());
  EXPECT_EQ("", out.Stderr());
  EXPECT_EQ((Words{"arrival " + std::string(Program::Version) + " out", "handler", "notice"}), log);
}

// When signed in, restore runs between arrival and handler, no sign-in hint appears, and its
// thrown error prints nothing on either stream.
TEST_F(Session, SignedInRestoresTheSavedPlaceAndIgnoresItsFailure) {
  signedIn = true;
  restoreFails = true;
  Run({});
  EXPECT_EQ(Banner() + "talvo:/> " + Line(""), out.Stdout());
  EXPECT_EQ("", out.Stderr());
  EXPECT_EQ(
      (Words{"arrival " + std::string(Program::Version) + " in", "restore", "handler", "notice"}),
      log);
}

// When arrival reports a shown screen, both the banner and the sign-in hint are left out, even
// though signedIn is false.
TEST_F(Session, ArrivalScreenReplacesTheBanner) {
  arrivalShows = true;
  Run({});
  EXPECT_EQ("talvo:/> " + Line(""), out.Stdout());
}

// The prompt is rebuilt from shortPlace before each line, so the cd that changes place shows in
// the next prompt. The continuation prompt "... " follows on the same stdout line, and the joined
// "a \nb" takes the navigation-then-turn path.
TEST_F(Session, PromptShowsThePlaceAnewAndContinuationPrompts) {
  onCommand = [this](std::span<const std::string> words) {
    if (words.front() == "cd") place = "/courses/Maths";
  };
  EXPECT_EQ((Words{"navigation [cd courses]", "command [cd] [courses]", "navigation [a \nb]",
                   "turn [a \nb]"}),
            Run({"cd courses", "a \\", "b"}));
  EXPECT_NE(std::string::npos, out.Stdout().find("talvo:/> talvo:/courses/Maths> ... "));
}

// A service error thrown by one command prints its message on stderr, and the next line is still
// read and run.
TEST_F(Session, ServiceErrorEndsOnlyItsLine) {
  onCommand = [](std::span<const std::string> words) {
    if (words.front() == "cat") throw ApiError("no_such_path", 404, Json("nowhere"));
  };
  EXPECT_EQ((Words{"command [cat] [nowhere]", "command [pwd]"}), Run({"/cat nowhere", "/pwd"}));
  EXPECT_EQ(Line("No such place: nowhere"), out.Stderr());
}

// Run is not used here because it expects 0; any exception other than a service error propagates
// out of Repl.
TEST_F(Session, OtherFailuresAreNotSwallowed) {
  onCommand = [](std::span<const std::string>) { throw std::runtime_error("disk full"); };
  Testing::ScriptedInput input({"/config set language fr", "/pwd"});
  EXPECT_THROW(Program::Repl(context), std::runtime_error);
}

// The notice future is checked before each prompt and becomes ready during the first command, so
// the notice prints once, between the first and second prompts. The escape byte in the version is
// removed, while the "[31m" after it is kept.
TEST_F(Session, FinishedNoticeIsPrintedOnceBeforeTheNextPrompt) {
  std::promise<std::optional<std::string>> result;
  notice = result.get_future();
  bool finished = false;
  onCommand = [&](std::span<const std::string>) {
    // Setting a promise's value twice throws std::future_error, so the flag lets this run only on
    // the first command.
    if (!finished) result.set_value("2.0\x1b[31m");
    finished = true;
  };
  Run({"/pwd", "/pwd"});
  EXPECT_EQ(Banner() + Line("Not logged in. Run: talvo auth login") + "talvo:/> " +
                Line("talvo 2.0[31m is available: talvo update") + "talvo:/> talvo:/> " + Line(""),
            out.Stdout());
}

// The command switches the language after making the notice ready, and the French wording shows
// that the text is chosen when it is printed.
TEST_F(Session, NoticeIsWordedInTheLanguageOfWhenItIsPrinted) {
  std::promise<std::optional<std::string>> result;
  notice = result.get_future();
  onCommand = [&](std::span<const std::string>) {
    result.set_value("2.0");
    Messages::SetLang(std::string("fr"));
  };
  Run({"/config set language fr"});
  EXPECT_NE(std::string::npos, out.Stdout().find(Line("talvo 2.0 est disponible : talvo update")));
  // The language setting is global and outlives the fixture.
  Messages::SetLang(std::string("en"));
}

// A nullopt result, a stored exception and a promise never set each leave nothing between the two
// prompts. The unset case also shows that the session does not wait on the future.
TEST_F(Session, NoticeWithoutTextOrFailedOrUnfinishedPrintsNothing) {
  std::promise<std::optional<std::string>> none, failed, running;
  none.set_value(std::nullopt);
  failed.set_exception(std::make_exception_ptr(std::runtime_error("offline")));
  // The log keeps growing across iterations, which these checks ignore; caseOut holds only this
  // iteration's output.
  for (auto* promise : {&none, &failed, &running}) {
    RecordingOut caseOut;
    notice = promise->get_future();
    Run({"/pwd"});
    EXPECT_EQ(
        Banner() + Line("Not logged in. Run: talvo auth login") + "talvo:/> talvo:/> " + Line(""),
        caseOut.Stdout());
  }
}

}  // namespace
}  // namespace TalvoCli
