#pragma once
// Facts about the console the arrival screen needs, and the switch it makes.
#include <chrono>
#include <cstdint>
#include <optional>

namespace TalvoCli::Platform::Terminal {

/// True when standard input / output is not an interactive console (a file, a pipe,
/// nothing at all).
bool InputRedirected();
bool OutputRedirected();

/// How many processes are attached to this console (GetConsoleProcessList with room for 4);
/// 0 when it cannot be told (no console; always on POSIX).
int ConsoleProcessCount();

/// Standard output's console mode; none when standard output is no console that can take
/// virtual-terminal sequences. POSIX has no console modes: a terminal whose TERM names a
/// terminal type gives 0 there.
std::optional<std::uint32_t> GetOutputMode();

/// Sets standard output's console mode; true on success.
bool SetOutputMode(std::uint32_t mode);

/// The flag that makes a console interpret virtual-terminal sequences.
inline constexpr std::uint32_t VirtualTerminalProcessing = 0x0004;

struct Size {
  int columns = 0;
  int rows = 0;
};

/// The visible window of the console, none when it cannot be read.
std::optional<Size> WindowSize();

/// The system's client-area animation switch; none when it cannot be read.
std::optional<bool> AnimationsOn();

void Sleep(std::chrono::milliseconds duration);

}  // namespace TalvoCli::Platform::Terminal
