#include "platform/hmac.h"

#include <windows.h>
#include <bcrypt.h>

namespace TalvoCli::Platform {
namespace {

// The algorithm provider is opened once and kept for the life of the process, as BCrypt
// intends; it is safe to share between threads.
BCRYPT_ALG_HANDLE HmacProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      return BCRYPT_ALG_HANDLE{};
    }
    return handle;
  }();
  return provider;
}

}  // namespace

std::optional<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> data) {
  const BCRYPT_ALG_HANDLE provider = HmacProvider();
  if (provider == nullptr) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // BCrypt takes non-const pointers but only reads through them.
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0,
                                         const_cast<PUCHAR>(key.data()),
                                         static_cast<ULONG>(key.size()), 0))) {
    return std::nullopt;
  }
  Sha256Digest digest{};
  const bool ok =
      BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(data.data()),
                                      static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace TalvoCli::Platform
