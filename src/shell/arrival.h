#pragma once
// The arrival screen: the wordmark in coloured half blocks, the version and a hint, shown at
// the start of the interactive session on a console that can take it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace TalvoCli::TerminalArrival {

/// What the screen asks of the console. Real() is this process's; tests fill in fakes.
struct Console {
  std::function<bool()> InputRedirected;
  std::function<bool()> OutputRedirected;
  std::function<std::optional<std::string>(const char* name)> GetEnv;
  /// Standard output's console mode; false when there is none.
  std::function<bool(std::uint32_t& mode)> GetConsoleMode;
  std::function<bool(std::uint32_t mode)> SetConsoleMode;
  /// Columns and rows of the console window; none when they cannot be read.
  std::function<std::optional<Platform::Terminal::Size>()> WindowSize;
  /// The system's client-area animation switch; false when it cannot be read.
  std::function<bool(bool& on)> ReadSetting;
  std::function<void(std::chrono::milliseconds)> Sleep;

  static Console Real();
};

/// Eight rows of 33 characters: "#" is ink, anything else blank. Five glyphs of 5, 6, 6, 6
/// and 6 columns with one blank column between neighbours.
const std::array<std::string_view, 8>& Bitmap();

/// Shows the screen and returns true when every condition holds (both standard streams
/// interactive, no NO_COLOR, TERM not "dumb", a console mode that can be read, a window of
/// at least 62 by 10, virtual-terminal processing switched on); otherwise prints nothing,
/// changes nothing and returns false. The console mode is put back before it returns.
bool Show(std::string_view version, bool signedIn);
bool Show(const Console& console, std::string_view version, bool signedIn);

/// Prints the four wordmark lines; when animated, glyph by glyph in five frames.
void DrawWordmark(bool animated);
void DrawWordmark(const Console& console, bool animated);

}  // namespace TalvoCli::TerminalArrival
