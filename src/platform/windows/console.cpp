#include "platform/console.h"

#include <windows.h>

#include "text/utf.h"

namespace TalvoCli::Platform {

void RestrictLibrarySearch() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

bool SwitchConsoleToUtf8() {
  const bool out = ::SetConsoleOutputCP(CP_UTF8) != 0;
  ::SetConsoleCP(CP_UTF8);  // a failure to switch input is of no consequence
  return out;
}

bool Write(Stream stream, std::string_view utf8) {
  HANDLE h = ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // No stream at all (a program started without one) has nowhere to show anything.
  if (h == nullptr || h == INVALID_HANDLE_VALUE || utf8.empty()) return true;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console takes UTF-16 whole; UTF-8 bytes could be split between two writes.
    const std::u16string wide = Utf::ToUtf16(utf8);
    const wchar_t* p = reinterpret_cast<const wchar_t*>(wide.data());
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD done = 0;
      DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left);
      // Never end a piece between the two halves of a surrogate pair.
      if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
      if (!::WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }
  while (!utf8.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(utf8.size() > (1u << 20) ? (1u << 20) : utf8.size());
    if (!::WriteFile(h, utf8.data(), chunk, &done, nullptr)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
    }
    if (done == 0) return false;
    utf8.remove_prefix(done);
  }
  return true;
}

std::string_view LineEnd() { return "\r\n"; }

}  // namespace TalvoCli::Platform
