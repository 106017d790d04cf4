/*
 * Reads an environment variable as UTF-8 by asking Windows twice, first for the room its value
 * needs, then for the value itself; none means the variable is not set.
 */
#include "platform/env.h"

#include <windows.h>

#include <vector>

#include "text/utf.h"

namespace TalvoCli::Platform {

std::optional<std::string> GetEnv(const char* name) {
  const std::u16string wide = Utf::ToUtf16(name);
  const auto* wname = reinterpret_cast<const wchar_t*>(wide.c_str());
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wname, nullptr, 0);
  if (size == 0) {
    // Zero means "not set" only when the error says so; any other zero reads as an empty value.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  const DWORD n = ::GetEnvironmentVariableW(wname, buffer.data(), size);
  if (n >= size) return std::nullopt;  // changed between the two calls
  return Utf::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), n));
}

}  // namespace TalvoCli::Platform
