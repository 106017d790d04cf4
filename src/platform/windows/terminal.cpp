/*
 * Reports on the Windows console: whether standard input and output are consoles, how many
 * processes share the console, the output mode, the visible window size, and the client-area
 * animation setting. It also provides a sleep. Every query reads the standard handle at call time,
 * so a redirection made later is seen. Only the bound SystemParametersInfoW pointer is kept.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace TalvoCli::Platform::Terminal {
namespace {

// Redirected unless it is a character device that answers as a console.
bool Redirected(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  // Pipes and disk files stop here. A character device that is not a console still fails
  // GetConsoleMode below.
  if ((::GetFileType(h) & FILE_TYPE_CHAR) != FILE_TYPE_CHAR) return true;
  DWORD mode = 0;
  return !::GetConsoleMode(h, &mode);
}

HANDLE Output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

bool InputRedirected() { return Redirected(STD_INPUT_HANDLE); }

bool OutputRedirected() { return Redirected(STD_OUTPUT_HANDLE); }

int ConsoleProcessCount() {
  DWORD ids[4] = {};
  // The return value is the process count even when it exceeds the four slots; it is 0 on failure.
  return static_cast<int>(::GetConsoleProcessList(ids, 4));
}

std::optional<std::uint32_t> GetOutputMode() {
  DWORD mode = 0;
  if (!::GetConsoleMode(Output(), &mode)) return std::nullopt;
  return mode;
}

bool SetOutputMode(std::uint32_t mode) { return ::SetConsoleMode(Output(), mode) != 0; }

std::optional<Size> WindowSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Output(), &info)) return std::nullopt;
  // The window bounds are inclusive, so Left 0 and Right 119 give 120 columns.
  return Size{info.srWindow.Right - info.srWindow.Left + 1,
              info.srWindow.Bottom - info.srWindow.Top + 1};
}

std::optional<bool> AnimationsOn() {
  // Bound by name on first use, from the system directory only.
  using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT);
  // This is bound once per process. user32 is never freed, so the pointer stays valid.
  static const Fn read = [] {
    HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return user32 == nullptr ? Fn(nullptr)
                             : reinterpret_cast<Fn>(reinterpret_cast<void*>(
                                   ::GetProcAddress(user32, "SystemParametersInfoW")));
  }();
  constexpr UINT kGetClientAreaAnimation = 0x1042;
  BOOL on = FALSE;
  // None means the setting is unknown, which callers can tell apart from animations being off.
  if (read == nullptr || !read(kGetClientAreaAnimation, 0, &on, 0)) return std::nullopt;
  return on != FALSE;
}

// Negative durations sleep for zero.
void Sleep(std::chrono::milliseconds duration) {
  ::Sleep(static_cast<DWORD>(duration.count() < 0 ? 0 : duration.count()));
}

}  // namespace TalvoCli::Platform::Terminal
