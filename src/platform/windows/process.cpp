#include "platform/process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/env.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf::ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive and its root ("C:\"), or a network or device path ("\\server\share", "\\?\"):
// a path that names the same file whatever the current drive and folder are.
bool IsFullyQualified(std::string_view path) {
  if (path.size() < 2) return false;
  if (IsSeparator(path[0])) return path[1] == '?' || IsSeparator(path[1]);
  const char drive = path[0];
  const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  return path.size() >= 3 && letter && path[1] == ':' && IsSeparator(path[2]);
}

bool IsBlank(std::string_view text) { return Unicode::Trim(text).empty(); }

std::wstring UserShell() {
  const std::optional<std::string> comspec = GetEnv("ComSpec");
  if (comspec && !IsBlank(*comspec) && IsFullyQualified(*comspec)) return Wide(*comspec);
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  std::wstring path(folder, n > 0 && n < MAX_PATH ? n : 0);
  return path + L"\\cmd.exe";
}

}  // namespace

bool RunShell(std::string_view command) {
  const std::wstring shell = UserShell();
  // Started directly, not through file associations; the child inherits the console and,
  // with the handles, standard streams that are pipes or files.
  std::wstring line = L"\"" + shell + L"\" /d /c " + Wide(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
    return false;
  }
  const bool waited = ::WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0;
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return waited;
}

bool OpenWithDefaultHandler(std::string_view address) noexcept {
  try {
    const std::wstring file = Wide(address);
    // The handler of an address may be a shell extension reached through COM.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct ComScope {
      bool own;
      ~ComScope() {
        if (own) ::CoUninitialize();
      }
    } scope{SUCCEEDED(com)};
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return false;
    if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
    return true;
  } catch (...) {
    return false;
  }
}

std::string QuoteWord(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return quoted + "'";
}

}  // namespace TalvoCli::Platform
