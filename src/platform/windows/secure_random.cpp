/*
 * Fills byte strings from the system-preferred random source and computes SHA-256 digests through
 * BCrypt, throwing std::runtime_error whenever either fails. Both functions check lengths against
 * ULONG because BCrypt takes ULONG sizes.
 */
#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace TalvoCli::Platform {

std::string SecureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // The size check comes first, so the cast to ULONG can never truncate; an oversized count throws
  // without calling BCryptGenRandom.
  if (count > std::numeric_limits<ULONG>::max() ||
      !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                        static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the secure random source failed");
  }
  return bytes;
}

// Gives the 32 raw digest bytes, not hex text.
std::string Sha256(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<ULONG>::max()) throw std::runtime_error("SHA-256 failed");
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    throw std::runtime_error("SHA-256 failed");
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The flag carries any failure forward, so the provider is closed on every path before the
  // throw.
  bool done = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  if (done) {
    // The const_cast is needed only because BCryptHashData's parameter is a non-const PUCHAR.
    done = BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                           static_cast<ULONG>(bytes.size()), 0)) &&
           BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace TalvoCli::Platform
