/*
 * Computes an HMAC-SHA-256 of data under key with OpenSSL's one-shot HMAC call.
 */
#include "platform/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace TalvoCli::Platform {

std::optional<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const std::uint8_t none = 0;
  const std::uint8_t* keyBytes = key.empty() ? &none : key.data();
  // None when OpenSSL fails or writes fewer bytes than the digest holds, so a returned digest is
  // always full.
  if (::HMAC(::EVP_sha256(), keyBytes, static_cast<int>(key.size()), data.data(), data.size(),
             digest.data(), &length) == nullptr ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace TalvoCli::Platform
