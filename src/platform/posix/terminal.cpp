#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace TalvoCli::Platform::Terminal {

bool InputRedirected() { return ::isatty(STDIN_FILENO) == 0; }

bool OutputRedirected() { return ::isatty(STDOUT_FILENO) == 0; }

// A terminal does not say who else uses it.
int ConsoleProcessCount() { return 0; }

// A terminal without TERM (a service's pseudo-terminal, a cleared environment) makes no
// promise about escape sequences; any named type is taken to follow the common ones.
std::optional<std::uint32_t> GetOutputMode() {
  const char* term = std::getenv("TERM");
  if (::isatty(STDOUT_FILENO) == 0 || term == nullptr || *term == '\0') return std::nullopt;
  return 0;
}

// Terminals interpret the sequences without being asked.
bool SetOutputMode(std::uint32_t) { return true; }

std::optional<Size> WindowSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return Size{size.ws_col, size.ws_row};
}

// There is no system-wide animation switch to read here; the screen only appears on an
// interactive colour terminal, and the animation lasts a quarter of a second.
std::optional<bool> AnimationsOn() { return true; }

void Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace TalvoCli::Platform::Terminal
