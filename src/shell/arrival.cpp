/*
 * Draws the start-up wordmark from a character bitmap, packing two bitmap rows into each printed
 * line with half-block characters, then the version and a sign-in hint. Show checks the console
 * through the Console function table (redirection, NO_COLOR, TERM, mode, window size) and switches
 * on virtual-terminal processing. A RestoreMode guard then flushes output and puts the old mode
 * back on every way out. DrawWordmark either draws the last frame once or, when the system's
 * animation setting is on, draws wider and wider frames, moving the cursor back up four lines
 * between them.
 */
#include "shell/arrival.h"

#include "platform/env.h"
#include "shell/messages.h"
#include "shell/out.h"

namespace TalvoCli::TerminalArrival {
namespace {

// clang-format off
constexpr std::array<std::string_view, 8> kBitmap{{
    "##### ...... .##... ...... ......",
    "##### ...... .##... ...... ......",
    "..#.. .###.. ..#... #...#. .###..",
    "..#.. ....#. ..#... #...#. #...#.",
    "..#.. .####. ..#... #...#. #...#.",
    "..#.. #...#. ..#... .#.#.. #...#.",
    "..#.. .####. .###.. ..#... .###..",
    "..... ...... ...... ...... ......",
}};
// clang-format on

constexpr std::string_view kColour = "\x1b[38;2;138;164;246m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kPlain = "\x1b[0m";
constexpr std::string_view kCells[] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr int kFrames = 5;
constexpr auto kFramePause = std::chrono::milliseconds(60);

bool Ink(char c) { return c == '#'; }

void WriteLine(std::string_view text) {
  Out::Raw(text);
  Out::Raw(Platform::LineEnd());
}

void DrawFrame(int frame) {
  // Frame f shows 7f-2 columns: frame 1 gives 5 (the first glyph), frame 2 gives 12 (5 + 1 blank +
  // 6), frame 5 gives 33, the full width.
  const std::size_t columns = static_cast<std::size_t>(7 * frame - 2);
  for (std::size_t r = 0; r < 4; ++r) {
    std::string line = "  ";
    line += kColour;
    for (std::size_t c = 0; c < columns; ++c) {
      // The upper bitmap row adds 1 and the lower adds 2, so index 1 is the upper half block, 2
      // the lower, 3 the full block; an upper "#" over a lower "." gives 1.
      const int cell = (Ink(kBitmap[2 * r + 1][c]) ? 2 : 0) + (Ink(kBitmap[2 * r][c]) ? 1 : 0);
      line += kCells[cell];
    }
    line += kPlain;
    WriteLine(line);
  }
}

bool Conditions(const Console& console, std::uint32_t& mode) {
  if (console.InputRedirected() || console.OutputRedirected()) return false;
  if (console.GetEnv("NO_COLOR")) return false;  // defined at all, even empty
  const std::optional<std::string> term = console.GetEnv("TERM");
  if (term && *term == "dumb") return false;
  if (!console.GetConsoleMode(mode)) return false;
  const std::optional<Platform::Terminal::Size> size = console.WindowSize();
  if (!size || size->columns < 62 || size->rows < 10) return false;
  return console.SetConsoleMode(mode | Platform::Terminal::VirtualTerminalProcessing);
}

// Puts the console mode back on every way out. What is held for standard output goes first:
// written after the switch back, the escape sequences would be shown as text.
class RestoreMode {
 public:
  RestoreMode(const Console& console, std::uint32_t mode) : console_(console), mode_(mode) {}
  ~RestoreMode() {
    try {
      Out::Flush();
    } catch (...) {
    }
    console_.SetConsoleMode(mode_);
  }
  RestoreMode(const RestoreMode&) = delete;
  RestoreMode& operator=(const RestoreMode&) = delete;

 private:
  const Console& console_;
  std::uint32_t mode_;
};

}  // namespace

Console Console::Real() {
  namespace T = Platform::Terminal;
  return Console{
      T::InputRedirected,
      T::OutputRedirected,
      [](const char* name) { return Platform::GetEnv(name); },
      [](std::uint32_t& mode) {
        const std::optional<std::uint32_t> got = T::GetOutputMode();
        if (got) mode = *got;
        return got.has_value();
      },
      T::SetOutputMode,
      T::WindowSize,
      [](bool& on) {
        const std::optional<bool> got = T::AnimationsOn();
        if (got) on = *got;
        return got.has_value();
      },
      T::Sleep,
  };
}

const std::array<std::string_view, 8>& Bitmap() { return kBitmap; }

void DrawWordmark(const Console& console, bool animated) {
  // Not animated starts at the last frame, so the loop draws once with no pause and no cursor
  // movement.
  for (int frame = animated ? 1 : kFrames; frame <= kFrames; ++frame) {
    DrawFrame(frame);
    if (frame == kFrames) break;
    Out::Flush();  // each frame must reach the screen before the pause
    console.Sleep(kFramePause);
    // Moves the cursor up four lines so the next frame overwrites the one just drawn; it is
    // skipped after the last frame, leaving the cursor below the wordmark.
    Out::Raw("\x1b[4A");
  }
}

void DrawWordmark(bool animated) { DrawWordmark(Console::Real(), animated); }

bool Show(const Console& console, std::string_view version, bool signedIn) {
  std::uint32_t mode = 0;
  if (!Conditions(console, mode)) return false;
  RestoreMode restore(console, mode);
  bool on = false;
  const bool animated = console.ReadSetting(on) && on;
  WriteLine("");
  DrawWordmark(console, animated);
  WriteLine(std::string("  Terminal  ").append(kDim).append(version).append(kPlain));
  WriteLine("");
  WriteLine("  " + Messages::T(signedIn ? "arrival_ready" : "arrival_login"));
  WriteLine("");
  return true;
}

bool Show(std::string_view version, bool signedIn) {
  return Show(Console::Real(), version, signedIn);
}

}  // namespace TalvoCli::TerminalArrival
