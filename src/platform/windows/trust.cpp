/*
 * Checks a file's signature with WinVerifyTrust and, on success, gives the SHA-1 thumbprint of the
 * first signer's leaf certificate as uppercase hex. Load binds four wintrust functions once.
 * VerifiedSigner builds the file and trust data and verifies with the state kept open. Thumbprint
 * then reads the signer, its chain status and the leaf from that state, and a scoped Close
 * releases the state afterwards. Every verification failure gives none; only a library that cannot
 * be bound throws.
 */
#include "platform/trust.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "text/hex.h"
#include "text/utf.h"

namespace TalvoCli::Trust {
namespace {

// wintrust is bound by name on first use, from the system directory only, so a program that
// never verifies a file never loads it.
struct WinTrust {
  LONG(WINAPI* Verify)(HWND window, GUID* action, LPVOID data);
  CRYPT_PROVIDER_DATA*(WINAPI* ProvData)(HANDLE state);
  CRYPT_PROVIDER_SGNR*(WINAPI* Signer)(CRYPT_PROVIDER_DATA* data, DWORD signer, BOOL counterSigner,
                                       DWORD counterSignerIndex);
  CRYPT_PROVIDER_CERT*(WINAPI* Cert)(CRYPT_PROVIDER_SGNR* signer, DWORD index);
};

// The output is written even when the export is missing, so callers must check the result.
template <class Function>
bool Bind(HMODULE module, const char* name, Function& function) {
  const FARPROC address = ::GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return address != nullptr;
}

const WinTrust& Load() {
  // The outcome of the first load is kept, including failure, so each later call throws again
  // without retrying.
  static const std::optional<WinTrust> api = []() -> std::optional<WinTrust> {
    const HMODULE module = ::LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::nullopt;
    WinTrust a{};
    // Binding stops at the first missing export, and the library stays loaded.
    if (!Bind(module, "WinVerifyTrust", a.Verify) || !Bind(module, "WTHelperProvDataFromStateData", a.ProvData) ||
        !Bind(module, "WTHelperGetProvSignerFromChain", a.Signer) ||
        !Bind(module, "WTHelperGetProvCertFromChain", a.Cert)) {
      return std::nullopt;
    }
    return a;
  }();
  if (!api) throw std::runtime_error("the trust library (wintrust) cannot be loaded");
  return *api;
}

// WINTRUST_ACTION_GENERIC_VERIFY_V2
GUID GenericVerifyV2() { return {0x00AAC56B, 0xCD44, 0x11d0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}}; }

// Flaws of the signer's chain that the verdict must not overlook. Some systems' WinVerifyTrust
// (Wine's) accepts a chain that ends at a root nobody trusts, yet records it in the chain.
constexpr DWORD ChainFlaws = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                             CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
                             CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC |
                             CERT_TRUST_IS_EXPLICIT_DISTRUST | CERT_TRUST_IS_PARTIAL_CHAIN;

std::optional<std::string> Thumbprint(const WinTrust& api, HANDLE state) {
  CRYPT_PROVIDER_DATA* data = api.ProvData(state);
  if (data == nullptr) return std::nullopt;
  // Index 0 with no counter signer checks only the first primary signer.
  CRYPT_PROVIDER_SGNR* signer = api.Signer(data, 0, FALSE, 0);
  if (signer == nullptr) return std::nullopt;
  // A success verdict alone is not enough. Chain bits outside ChainFlaws, such as an unknown
  // revocation status, do not reject.
  if (signer->pChainContext == nullptr || (signer->pChainContext->TrustStatus.dwErrorStatus & ChainFlaws) != 0) {
    return std::nullopt;
  }
  CRYPT_PROVIDER_CERT* leaf = api.Cert(signer, 0);
  if (leaf == nullptr || leaf->pCert == nullptr) return std::nullopt;
  BYTE hash[20];
  DWORD size = sizeof hash;
  // Requiring exactly 20 bytes keeps a short property from leaving part of the buffer unset.
  if (!::CertGetCertificateContextProperty(leaf->pCert, CERT_SHA1_HASH_PROP_ID, hash, &size) || size != 20) {
    return std::nullopt;
  }
  // The 20 bytes become 40 hex characters.
  return Hex::Encode(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), Hex::Case::Upper);
}

}  // namespace

std::optional<std::string> VerifiedSigner(const std::string& path) {
  const WinTrust& api = Load();
  const std::u16string wide = Utf::ToUtf16(path);
  auto name = std::make_unique<wchar_t[]>(wide.size() + 1);
  // This copies the terminator as well. The copy depends on wchar_t being 16 bits, as on Windows.
  std::memcpy(name.get(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  auto file = std::make_unique<WINTRUST_FILE_INFO>();
  *file = {};
  file->cbStruct = sizeof(WINTRUST_FILE_INFO);
  file->pcwszFilePath = name.get();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = file.get();
  // VERIFY leaves hWVTStateData open for Thumbprint, and the matching CLOSE must follow.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  GUID action = GenericVerifyV2();
  const LONG verdict = api.Verify(nullptr, &action, &data);

  // The state is released whatever happens below; then the file info, then the name.
  struct Close {
    const WinTrust& api;
    GUID& action;
    WINTRUST_DATA& data;
    ~Close() {
      data.dwStateAction = WTD_STATEACTION_CLOSE;
      api.Verify(nullptr, &action, &data);
    }
  } close{api, action, data};
  // A failing verdict still releases the state through close's destructor.
  if (verdict != 0 || data.hWVTStateData == nullptr) return std::nullopt;
  return Thumbprint(api, data.hWVTStateData);
}

}  // namespace TalvoCli::Trust
