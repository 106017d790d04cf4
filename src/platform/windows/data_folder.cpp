/*
 * Finds where the program keeps its data: the user's local application data folder with
 * DataFolderName joined on, or none when Windows cannot give that folder. JoinPath puts one
 * backslash between folder and name unless the folder already ends in either slash.
 */
#include "platform/data_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "text/utf.h"

namespace TalvoCli::Platform {

std::optional<std::string> DataFolder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  std::optional<std::string> result;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') {
    result = JoinPath(Utf::FromUtf16(reinterpret_cast<const char16_t*>(path)), DataFolderName);
  }
  // The path is the caller's to free even when the call failed.
  ::CoTaskMemFree(path);
  return result;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  path += name;
  return path;
}

}  // namespace TalvoCli::Platform
