/*
 * Stores, reads and deletes one generic Windows credential under LoginTarget, holding the login
 * bytes as its blob. WriteLogin copies the bytes into a local buffer that is wiped and freed once
 * the write has ended, whatever its result.
 */
#include "platform/login_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  const std::u16string wide = Utf::ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

bool WriteLogin(std::string_view bytes) {
  // The blob size is a DWORD, so anything larger than 0xFFFFFFFF bytes is refused.
  if (bytes.size() > 0xFFFFFFFFu) return false;
  const DWORD size = static_cast<DWORD>(bytes.size());
  // At least one byte, so that an empty login still has a blob to point at.
  auto* blob = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, size == 0 ? 1 : size));
  if (blob == nullptr) return false;
  if (size > 0) ::CopyMemory(blob, bytes.data(), size);

  std::wstring target = Wide(LoginTarget);
  std::wstring user = L"talvo";
  CREDENTIALW record{};
  record.Flags = 0;
  record.Type = CRED_TYPE_GENERIC;
  record.TargetName = target.data();
  record.CredentialBlobSize = size;
  record.CredentialBlob = blob;
  // Kept on this machine for this user across logon sessions.
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  record.UserName = user.data();
  const bool written = ::CredWriteW(&record, 0) != FALSE;

  // SecureZeroMemory is never optimised away, unlike a plain fill before a free.
  ::SecureZeroMemory(blob, size);
  ::LocalFree(blob);
  return written;
}

std::optional<std::string> ReadLogin() {
  const std::wstring target = Wide(LoginTarget);
  PCREDENTIALW record = nullptr;
  // A missing credential or a failed read gives no value.
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &record)) return std::nullopt;
  std::optional<std::string> bytes;
  if (record != nullptr) {
    // A stored empty or absent blob reads back as an empty string, which is distinct from no
    // credential.
    if (record->CredentialBlob != nullptr && record->CredentialBlobSize > 0) {
      bytes.emplace(reinterpret_cast<const char*>(record->CredentialBlob),
                    record->CredentialBlobSize);
    } else {
      bytes.emplace();
    }
    ::CredFree(record);
  }
  return bytes;
}

bool DeleteLogin(std::string_view target, std::uint32_t type, std::uint32_t flags) {
  // Target, type and flags go to CredDeleteW unchanged; any failure gives false.
  return ::CredDeleteW(Wide(target).c_str(), type, flags) != FALSE;
}

}  // namespace TalvoCli::Platform
