/*
 * On POSIX no signer is ever verified: every path yields none.
 */
#include "platform/trust.h"

namespace TalvoCli::Trust {

std::optional<std::string> VerifiedSigner(const std::string&) { return std::nullopt; }

}  // namespace TalvoCli::Trust
