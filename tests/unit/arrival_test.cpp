/*
 * These tests check the terminal arrival screen against a fake console that logs its writes,
 * flushes, mode changes and pauses in one sequence. Show prints only when input and output are
 * both interactive, NO_COLOR is unset, TERM is not exactly "dumb", the mode is readable and the
 * window is at least 62 by 10. It sets the virtual-terminal bit for the duration and restores the
 * old mode afterwards, even when printing throws. The output is four half-block lines drawn from
 * an eight-row bitmap, a version line and a hint. With animations on, it is drawn in five frames
 * that each reveal one more glyph.
 */
#include "shell/arrival.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "recording_out.h"
#include "shell/messages.h"

namespace TalvoCli {
namespace {

using Testing::Line;

constexpr std::uint32_t kMode = 0x0003;  // processed output and wrapping, as a console has
// The colour sequence that opens every wordmark line, so Cells can strip it by length.
constexpr std::string_view kColour = "\x1b[38;2;138;164;246m";

// A console that answers as told and writes what happened, with what the program printed,
// into one log, so the order of printing and mode changes shows.
class FakeConsole final : public Out::Sink {
 public:
  // The fake installs itself as the output sink for its lifetime and restores the previous sink
  // when it is destroyed. Copying is deleted, so that restore runs only once.
  FakeConsole() { previous_ = Out::SetSink(this); }
  ~FakeConsole() override { Out::SetSink(previous_); }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // The defaults satisfy every condition Show checks, so each test case changes just one of them.
  bool inputRedirected = false, outputRedirected = false;
  std::map<std::string, std::string> env{{"TERM", "xterm-256color"}};
  bool modeReadable = true, acceptsVt = true;
  std::uint32_t mode = kMode;
  std::optional<Platform::Terminal::Size> size = Platform::Terminal::Size{120, 30};
  std::optional<bool> animations = false;
  int throwOnWrite = -1;  // the index of a write that fails

  std::vector<std::string> log;
  std::string printed;
  std::vector<std::uint32_t> modesSet;
  int sleeps = 0;

  // writes_ counts every call, including the one that throws, so throwOnWrite = 3 fails the fourth
  // write before anything is appended. A run of writes shows as one "write" entry in the log.
  void Write(Platform::Stream, std::string_view bytes) override {
    if (writes_++ == throwOnWrite) throw std::runtime_error("write failed");
    printed.append(bytes);
    if (log.empty() || log.back() != "write") log.push_back("write");
  }
  void Flush() override { log.push_back("flush"); }

  // The callbacks capture this, so the fake must outlive the Console they are built into.
  TerminalArrival::Console Console() {
    return TerminalArrival::Console{
        [this] { return inputRedirected; },
        [this] { return outputRedirected; },
        [this](const char* name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        [this](std::uint32_t& got) {
          got = mode;
          return modeReadable;
        },
        [this](std::uint32_t wanted) {
          modesSet.push_back(wanted);
          const bool ok =
              acceptsVt || (wanted & Platform::Terminal::VirtualTerminalProcessing) == 0;
          if (ok) mode = wanted;
          log.push_back("mode " + std::to_string(wanted));
          return ok;
        },
        [this] { return size; },
        [this](bool& on) {
          if (animations) on = *animations;
          return animations.has_value();
        },
        [this](std::chrono::milliseconds pause) {
          // Every pause between animation frames must be 60 ms.
          EXPECT_EQ(60, pause.count());
          ++sleeps;
          log.push_back("sleep");
        },
    };
  }

  bool Show(std::string_view version = "1.0.8", bool signedIn = false) {
    return TerminalArrival::Show(Console(), version, signedIn);
  }

 private:
  Out::Sink* previous_ = nullptr;
  int writes_ = 0;
};

// The lines printed, without their line ends.
std::vector<std::string> Lines(const std::string& printed) {
  std::vector<std::string> lines;
  const std::string end(Platform::LineEnd());
  std::size_t start = 0;
  for (std::size_t at; (at = printed.find(end, start)) != std::string::npos;
       start = at + end.size()) {
    lines.push_back(printed.substr(start, at - start));
  }
  // Text after the last line end is kept as a final line.
  if (start < printed.size()) lines.push_back(printed.substr(start));
  return lines;
}

// The cells between the colour and its end in a wordmark line, one text per cell.
std::vector<std::string> Cells(std::string_view line) {
  // Each wordmark line is two spaces, the colour, the cells, and then the four-byte reset.
  EXPECT_TRUE(line.starts_with("  " + std::string(kColour))) << line;
  EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
  line.remove_prefix(2 + kColour.size());
  line.remove_suffix(4);
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = line[i] == ' ' ? 1 : 3;  // " " or one of U+2580, U+2584, U+2588
    cells.emplace_back(line.substr(i, n));
    i += n;
  }
  return cells;
}

class Arrival : public ::testing::Test {
 protected:
  // The language is reset in both places, so a test that switches to French cannot leak into
  // others.
  void SetUp() override { Messages::SetLang(std::string("en")); }
  void TearDown() override { Messages::SetLang(std::string("en")); }
};

TEST_F(Arrival, BitmapKeepsItsGeometry) {
  // Eight rows of 33 columns. The first two rows are the same, the last row has no ink, and the
  // columns between the five glyphs stay blank.
  const auto& rows = TerminalArrival::Bitmap();
  for (std::string_view row : rows) EXPECT_EQ(33u, row.size()) << row;
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(std::string::npos, rows[7].find('#'));
  for (std::string_view row : rows) {
    for (std::size_t gap : {5, 12, 19, 26}) EXPECT_EQ(' ', row[gap]) << row;
    for (std::size_t sixth : {11, 18, 25, 32}) EXPECT_NE('#', row[sixth]) << row;
  }
  // Each of the five glyphs has ink.
  for (auto [from, to] : {std::pair{0, 5}, {6, 12}, {13, 19}, {20, 26}, {27, 33}}) {
    bool ink = false;
    for (std::string_view row : rows)
      ink = ink || row.substr(from, to - from).find('#') != std::string::npos;
    EXPECT_TRUE(ink) << from;
  }
}

TEST_F(Arrival, EachFailedConditionShowsNothingAndTouchesNothing) {
  const struct {
    const char* name;
    std::function<void(FakeConsole&)> change;
    bool shown;
  } cases[] = {
      {"all conditions hold", [](FakeConsole&) {}, true},
      {"input redirected", [](FakeConsole& c) { c.inputRedirected = true; }, false},
      {"output redirected", [](FakeConsole& c) { c.outputRedirected = true; }, false},
      {"NO_COLOR empty", [](FakeConsole& c) { c.env["NO_COLOR"] = ""; }, false},
      {"NO_COLOR set", [](FakeConsole& c) { c.env["NO_COLOR"] = "1"; }, false},
      {"TERM dumb", [](FakeConsole& c) { c.env["TERM"] = "dumb"; }, false},
      {"TERM DUMB", [](FakeConsole& c) { c.env["TERM"] = "DUMB"; }, true},
      {"no TERM", [](FakeConsole& c) { c.env.erase("TERM"); }, true},
      {"no console mode", [](FakeConsole& c) { c.modeReadable = false; }, false},
      {"61 columns",
       [](FakeConsole& c) {
         c.size = {{61, 40}};
       },
       false},
      {"9 rows",
       [](FakeConsole& c) {
         c.size = {{200, 9}};
       },
       false},
      {"62 by 10",
       [](FakeConsole& c) {
         c.size = {{62, 10}};
       },
       true},
      {"size unknown", [](FakeConsole& c) { c.size.reset(); }, false},
  };
  for (const auto& c : cases) {
    FakeConsole console;
    c.change(console);
    EXPECT_EQ(c.shown, console.Show()) << c.name;
    if (c.shown) {
      // When the screen is shown, the VT bit (4) is added and then the original mode is set back.
      EXPECT_EQ((std::vector<std::uint32_t>{kMode | 4, kMode}), console.modesSet) << c.name;
    } else {
      EXPECT_EQ("", console.printed) << c.name;
      EXPECT_TRUE(console.modesSet.empty()) << c.name;
    }
    // In every case the console ends in its starting mode.
    EXPECT_EQ(kMode, console.mode) << c.name;
  }
}

TEST_F(Arrival, ConsoleRefusingTerminalSequencesKeepsItsMode) {
  FakeConsole console;
  console.acceptsVt = false;
  EXPECT_FALSE(console.Show());
  EXPECT_EQ("", console.printed);
  // The VT mode was tried and refused, so nothing is printed and there is nothing to restore.
  EXPECT_EQ((std::vector<std::uint32_t>{kMode | 4}), console.modesSet);
  EXPECT_EQ(kMode, console.mode);
}

TEST_F(Arrival, StillScreenIsFourLinesOfThirtyThreeCells) {
  FakeConsole console;
  ASSERT_TRUE(console.Show("1.0.8", false));
  const std::vector<std::string> lines = Lines(console.printed);
  // The lines are: a blank, four wordmark lines, the version, a blank, the hint and a closing
  // blank.
  ASSERT_EQ(9u, lines.size());
  EXPECT_EQ("", lines[0]);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(33u, Cells(lines[r]).size()) << r;
  EXPECT_EQ("  Terminal  \x1b[2m1.0.8\x1b[0m", lines[5]);
  EXPECT_EQ("", lines[6]);
  EXPECT_EQ("  Sign in with /login", lines[7]);
  EXPECT_EQ("", lines[8]);
  EXPECT_EQ(0, console.sleeps);
  // A still screen never moves the cursor back up.
  EXPECT_EQ(std::string::npos, console.printed.find("\x1b[4A"));
}

TEST_F(Arrival, HalfBlocksFollowTheBitmap) {
  FakeConsole console;
  ASSERT_TRUE(console.Show());
  const std::vector<std::string> lines = Lines(console.printed);
  const auto& rows = TerminalArrival::Bitmap();
  // The top bar of the first glyph is ink in rows 0 and 1.
  ASSERT_EQ('#', rows[0][0]);
  EXPECT_EQ("\u2588", Cells(lines[1])[0]);
  // Rows 6 and 7 give the bottom line: row 7 is blank, so only spaces and upper halves.
  for (const std::string& cell : Cells(lines[4]))
    EXPECT_TRUE(cell == " " || cell == "\u2580") << cell;
  // Every cell of the middle lines matches its two rows.
  for (std::size_t r = 1; r <= 2; ++r) {
    const std::vector<std::string> cells = Cells(lines[r + 1]);
    for (std::size_t c = 0; c < 33; ++c) {
      // Each cell joins bitmap rows 2r and 2r+1. For example, ink above only gives U+2580, ink
      // below only gives U+2584, and ink in both gives U+2588.
      const bool upper = rows[2 * r][c] == '#', lower = rows[2 * r + 1][c] == '#';
      const char* want = upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
      EXPECT_EQ(want, cells[c]) << r << "," << c;
    }
  }
}

TEST_F(Arrival, AnimationDrawsFiveFramesGlyphByGlyph) {
  FakeConsole console;
  console.animations = true;
  ASSERT_TRUE(console.Show());
  // Five frames need four pauses between them.
  EXPECT_EQ(4, console.sleeps);
  // Each frame but the last ends with the cursor going up four lines, no line end.
  std::string printed = console.printed;
  std::vector<std::size_t> widths;
  for (const std::string& line : Lines(printed)) {
    std::string_view text = line;
    if (text.starts_with("\x1b[4A")) text.remove_prefix(4);
    if (text.starts_with("  " + std::string(kColour))) widths.push_back(Cells(text).size());
  }
  // Frame k draws its four lines up to the end of glyph k: 5, 12, 19, 26, then 33 columns. That is
  // 20 widths in all.
  EXPECT_EQ((std::vector<std::size_t>{5,  5,  5,  5,  12, 12, 12, 12, 19, 19,
                                      19, 19, 26, 26, 26, 26, 33, 33, 33, 33}),
            widths);
  std::size_t ups = 0;
  // One cursor-up move for each frame before the last.
  for (std::size_t at = 0; (at = printed.find("\x1b[4A", at)) != std::string::npos; ++at) ++ups;
  EXPECT_EQ(4u, ups);
  // Each frame reaches the screen before its pause.
  for (std::size_t i = 0; i < console.log.size(); ++i) {
    if (console.log[i] == "sleep") {
      // A flush before each pause makes the frame visible while the program waits.
      EXPECT_EQ("flush", console.log.at(i - 1));
    }
  }
}

TEST_F(Arrival, UnreadableAnimationSettingMeansStill) {
  FakeConsole console;
  console.animations.reset();
  ASSERT_TRUE(console.Show());
  EXPECT_EQ(0, console.sleeps);
}

TEST_F(Arrival, VersionAndHintLines) {
  {
    FakeConsole console;
    ASSERT_TRUE(console.Show("", true));
    const std::vector<std::string> lines = Lines(console.printed);
    // An empty version still gets the dim and reset codes. Being signed in changes the hint.
    EXPECT_EQ("  Terminal  \x1b[2m\x1b[0m", lines[5]);
    EXPECT_EQ("  Ask Talvo a question, or type /help.", lines[7]);
  }
  Messages::SetLang(std::string("fr"));
  FakeConsole console;
  ASSERT_TRUE(console.Show("2.0.1", false));
  EXPECT_EQ("  Connectez-vous avec /login", Lines(console.printed)[7]);
}

TEST_F(Arrival, EverythingReachesTheConsoleBeforeItsModeIsRestored) {
  FakeConsole console;
  console.animations = true;
  ASSERT_TRUE(console.Show());
  ASSERT_GE(console.log.size(), 3u);
  // The last flush comes before the mode is restored, so no output is left pending under the
  // restored mode.
  EXPECT_EQ("mode " + std::to_string(kMode), console.log.back());
  EXPECT_EQ("flush", console.log[console.log.size() - 2]);
}

TEST_F(Arrival, FailureWhilePrintingRestoresTheMode) {
  FakeConsole console;
  // The fourth write throws partway through printing, yet the mode is still restored.
  console.throwOnWrite = 3;
  EXPECT_THROW(console.Show(), std::runtime_error);
  EXPECT_EQ((std::vector<std::uint32_t>{kMode | 4, kMode}), console.modesSet);
  EXPECT_EQ(kMode, console.mode);
}

}  // namespace
}  // namespace TalvoCli
