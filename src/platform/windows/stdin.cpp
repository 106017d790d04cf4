#include "platform/stdin.h"

#include <windows.h>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

// A high surrogate at the end of one console read waits for its partner in the next.
char16_t pendingHigh = 0;

std::optional<std::string> ReadConsoleText(HANDLE in) {
  wchar_t buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(in, buffer, 4096, &got, nullptr)) {
      // A Ctrl-C aborts the read; the user has not ended the input.
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return std::nullopt;
    }
    if (got == 0) continue;  // the same Ctrl-C, as some consoles report it
    std::u16string text;
    if (pendingHigh != 0) text.push_back(pendingHigh);
    pendingHigh = 0;
    text.append(reinterpret_cast<const char16_t*>(buffer), got);
    // Ctrl-Z typed at the start of a line is the console's end of input.
    if (text[0] == u'\x1a') return std::nullopt;
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      pendingHigh = text.back();
      text.pop_back();
      if (text.empty()) continue;
    }
    return Utf::FromUtf16(text);
  }
}

std::optional<std::string> ReadBytes(HANDLE in) {
  char buffer[4096];
  DWORD got = 0;
  // A pipe's end arrives as success with no bytes under Wine and as ERROR_BROKEN_PIPE on
  // Windows: both are the end of input, as is every other failure.
  if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return std::nullopt;
  return std::string(buffer, got);
}

}  // namespace

std::optional<std::string> ReadInput() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) return ReadConsoleText(in);
  return ReadBytes(in);
}

}  // namespace TalvoCli::Platform
