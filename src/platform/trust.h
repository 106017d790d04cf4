#pragma once
// Whether the platform accepts a file's code signature, and who signed it.
#include <optional>
#include <string>

namespace TalvoCli::Trust {

/// The SHA-1 thumbprint (40 upper-case hexadecimal digits) of the first signer's own
/// certificate when the platform accepts the file's signature, revocation checked for the
/// whole chain but the root and the chain ending at a root the system trusts; none
/// otherwise (always on POSIX, which has no such signatures). Never an empty text. Throws
/// when the platform's trust library cannot be loaded; the verification state is released
/// on every path.
std::optional<std::string> VerifiedSigner(const std::string& path);

}  // namespace TalvoCli::Trust
