/*
 * Finds Windows security identities as SID text: the user a process runs as, read from its access
 * token, and the owner of a kernel object, read from its security information. Each call frees the
 * platform memory and handles it opens before it returns, and answers none when any step fails.
 */
#include "platform/identity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "text/utf.h"

namespace TalvoCli::Win32 {
namespace {

HANDLE AsHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The text of a SID held in platform memory.
std::optional<std::string> SidText(PSID sid) {
  if (sid == nullptr) return std::nullopt;
  LPWSTR text = nullptr;
  // ConvertSidToStringSidW allocates the text itself, hence the LocalFree once it has been copied
  // into UTF-8.
  if (!::ConvertSidToStringSidW(sid, &text) || text == nullptr) return std::nullopt;
  std::string result = Utf::FromUtf16(reinterpret_cast<const char16_t*>(text));
  ::LocalFree(text);
  return result;
}

}  // namespace

NativeHandle CurrentProcess() { return reinterpret_cast<NativeHandle>(::GetCurrentProcess()); }

std::optional<std::string> TokenUser(NativeHandle process) {
  HANDLE token = nullptr;
  // TOKEN_QUERY is enough to read the token's user. The token handle is closed on every path past
  // this point.
  if (!::OpenProcessToken(AsHandle(process), TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::string> result;
  DWORD length = 0;
  // The first call only learns the size; it fails by design.
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &length);
  if (length > 0) {
    // DWORD-aligned storage: TOKEN_USER starts with a pointer.
    std::vector<ULONGLONG> buffer((length + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    if (::GetTokenInformation(token, ::TokenUser, buffer.data(), length, &length)) {
      result = SidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
    }
  }
  ::CloseHandle(token);
  return result;
}

std::optional<std::string> ProcessSid(std::uint32_t processId) {
  // The process handle is needed only for its token, and it is closed whatever TokenUser returns.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return std::nullopt;
  std::optional<std::string> result = TokenUser(reinterpret_cast<NativeHandle>(process));
  ::CloseHandle(process);
  return result;
}

std::optional<std::string> OwnerSid(NativeHandle object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner pointer points inside the descriptor, so the SID is turned into text before the
  // descriptor is freed.
  const DWORD rc = ::GetSecurityInfo(AsHandle(object), SE_KERNEL_OBJECT,
                                     OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &descriptor);
  std::optional<std::string> result;
  if (rc == ERROR_SUCCESS) result = SidText(owner);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return result;
}

}  // namespace TalvoCli::Win32
