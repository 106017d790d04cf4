/*
 * Both checks first classify the file's signer with Examine, then read its version texts. Check
 * tests the offer's size and SHA-256 before that, and SelfCheck compares with the running build's
 * version. Every reader and expected value comes from CheckPorts, so the one-argument overloads
 * use Real() and tests pass fakes.
 */
#include "install/self_check.h"

#include "install/version_rule.h"
#include "platform/trust.h"
#include "shell/program.h"
#include "text/hex.h"
#include "text/unicode.h"

namespace TalvoCli::SelfInstall {

const std::string_view PinnedThumbprint = TALVO_SIGNER_THUMBPRINT;

namespace {

enum class Signer { Unsigned, Other, Pinned };

Signer Examine(const std::string& path, const CheckPorts& ports) {
  const std::optional<std::string> thumbprint = ports.VerifiedSigner(path);
  if (!thumbprint) return Signer::Unsigned;
  // Case-insensitive, so a lower-case thumbprint still matches the pinned one.
  return Unicode::EqualsIgnoreCase(*thumbprint, ports.pinned) ? Signer::Pinned : Signer::Other;
}

bool IsProgramName(const std::optional<std::string>& name) {
  // A file without an OriginalFilename fails.
  return name && Unicode::EqualsIgnoreCase(*name, RequiredFileName);
}

}  // namespace

CheckPorts CheckPorts::Real() {
  // Positional, so the order must follow the fields: length, digest, signer, version texts,
  // pinned, own version.
  return {Platform::FileLength,       Platform::FileSha256, Trust::VerifiedSigner,
          Platform::ReadVersionTexts, std::string(PinnedThumbprint), std::string(Program::Version)};
}

std::optional<std::string> SelfCheck(const std::string& path) { return SelfCheck(path, CheckPorts::Real()); }

std::optional<std::string> SelfCheck(const std::string& path, const CheckPorts& ports) {
  switch (Examine(path, ports)) {
    case Signer::Unsigned: return "install_unsigned";
    case Signer::Other: return "install_other_signer";
    case Signer::Pinned: break;
  }
  const Platform::VersionTexts texts = ports.ReadVersionTexts(path);
  // A different version and a different file name both give the same key.
  if (!Talvo::VersionRule::Matches(texts.fileVersion, ports.ownVersion) || !IsProgramName(texts.originalFilename)) {
    return "install_other_program";
  }
  return std::nullopt;
}

std::optional<std::string> Check(const std::string& path, const Offer& offer) {
  return Check(path, offer, CheckPorts::Real());
}

std::optional<std::string> Check(const std::string& path, const Offer& offer, const CheckPorts& ports) {
  if (ports.FileLength(path) != offer.Size) return "update_bad_size";
  // An exact, case-sensitive text comparison with the offer's digest.
  if (Hex::Encode(ports.FileSha256(path)) != offer.Sha256) return "update_bad_digest";
  switch (Examine(path, ports)) {
    case Signer::Unsigned: return "update_unsigned";
    case Signer::Other: return "update_other_signer";
    case Signer::Pinned: break;
  }
  const Platform::VersionTexts texts = ports.ReadVersionTexts(path);
  // The version is tested before the name, so a file wrong in both reports
  // update_version_mismatch.
  if (!Talvo::VersionRule::Matches(texts.fileVersion, offer.Latest)) return "update_version_mismatch";
  if (!IsProgramName(texts.originalFilename)) return "update_other_program";
  return std::nullopt;
}

}  // namespace TalvoCli::SelfInstall
