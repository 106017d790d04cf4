#pragma once
// The authenticity checks of an executable before it is put in the install place: signed,
// by the pinned certificate, carrying the expected version and the program's file name (and
// for a download, first the announced size and digest). Each gives the message key of the
// first test that fails, or none for a file that passes; they print nothing and change
// nothing. A file that cannot be read, or a trust library that cannot be loaded, throws.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "install/offer.h"
#include "platform/executable_file.h"

namespace TalvoCli::SelfInstall {

/// The SHA-1 thumbprint of the signing certificate this build accepts (40 upper-case
/// hexadecimal digits; all zeros, which no certificate has, when the build pins none).
extern const std::string_view PinnedThumbprint;

/// The "OriginalFilename" every build of the program carries.
inline constexpr std::string_view RequiredFileName = "talvo.dll";

/// What the checks read and compare with. Real() is the platform's with this build's pinned
/// thumbprint and version; tests put fakes in their place.
struct CheckPorts {
  std::function<std::int64_t(const std::string& path)> FileLength;
  std::function<std::string(const std::string& path)> FileSha256;
  std::function<std::optional<std::string>(const std::string& path)> VerifiedSigner;
  std::function<Platform::VersionTexts(const std::string& path)> ReadVersionTexts;
  std::string pinned;
  std::string ownVersion;

  static CheckPorts Real();
};

/// A copy of the running program about to be installed: "install_unsigned",
/// "install_other_signer" or "install_other_program" (another version or file name).
std::optional<std::string> SelfCheck(const std::string& path);
std::optional<std::string> SelfCheck(const std::string& path, const CheckPorts& ports);

/// A downloaded update, cheapest test first: "update_bad_size", "update_bad_digest",
/// "update_unsigned", "update_other_signer", "update_version_mismatch",
/// "update_other_program".
std::optional<std::string> Check(const std::string& path, const Offer& offer);
std::optional<std::string> Check(const std::string& path, const Offer& offer, const CheckPorts& ports);

}  // namespace TalvoCli::SelfInstall
