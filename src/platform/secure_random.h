#pragma once
// Random bytes from the system's cryptographically secure source (OpenSSL on POSIX, BCrypt
// on Windows) and the SHA-256 digest: the values of a browser sign-in.
#include <cstddef>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// `count` bytes from the secure source. Throws std::runtime_error when the source fails:
/// a sign-in must never go on with guessable values.
std::string SecureRandomBytes(std::size_t count);

/// The 32-byte SHA-256 digest of the bytes. Throws std::runtime_error when the platform's
/// implementation fails.
std::string Sha256(std::string_view bytes);

}  // namespace TalvoCli::Platform
