/*
 * Draws bytes from OpenSSL's RAND_bytes and hashes with EVP_Digest, throwing std::runtime_error on
 * any failure instead of returning partial output.
 */
#include "platform/secure_random.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

namespace TalvoCli::Platform {

std::string SecureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes takes an int count, so a larger request throws instead of being truncated.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
  return bytes;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // EVP_Digest sets size, 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace TalvoCli::Platform
