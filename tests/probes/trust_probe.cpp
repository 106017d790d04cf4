// Drives the authenticity checks of the real program on a file, one sub-command per run,
// one line of output each, for the end-to-end driver:
//   signer <path>                              the signer's thumbprint or "none"
//   version <path>                             "<FileVersion>|<OriginalFilename>" ("-" for none)
//   self-check <path>                          the failing message key or "passes"
//   check <path> <size> <sha256> <latest>      the same for a downloaded update
//   pinned                                     the build's pinned thumbprint
// A failure that escapes prints "error: " and its message.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "install/self_check.h"
#include "platform/console.h"
#include "platform/executable_file.h"
#include "platform/trust.h"
#include "probe.h"
#include "text/utf.h"

namespace {

using namespace TalvoCli;

using TalvoProbe::Print;

std::string OrDash(const std::optional<std::string>& text) { return text ? *text : "-"; }

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "pinned") {
    Print(std::string(SelfInstall::PinnedThumbprint));
  } else if (command == "signer" && args.size() == 2) {
    Print(Trust::VerifiedSigner(args[1]).value_or("none"));
  } else if (command == "version" && args.size() == 2) {
    const Platform::VersionTexts texts = Platform::ReadVersionTexts(args[1]);
    Print(OrDash(texts.fileVersion) + "|" + OrDash(texts.originalFilename));
  } else if (command == "self-check" && args.size() == 2) {
    Print(SelfInstall::SelfCheck(args[1]).value_or("passes"));
  } else if (command == "check" && args.size() == 5) {
    const SelfInstall::Offer offer{args[4], "", args[3], std::stoll(args[2])};
    Print(SelfInstall::Check(args[1], offer).value_or("passes"));
  } else {
    Print("usage: signer|version|self-check <path> | check <path> <size> <sha256> <latest> | pinned");
    return 2;
  }
  return 0;
}

int Guarded(const std::vector<std::string>& args) {
  try {
    return Run(args);
  } catch (const std::exception& e) {
    Print(std::string("error: ") + e.what());
    return 1;
  }
}

}  // namespace

TALVO_PROBE_MAIN(Guarded)
