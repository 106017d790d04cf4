#pragma once
// An update announced by the service's manifest.
#include <cstdint>
#include <string>

namespace TalvoCli::SelfInstall {

struct Offer {
  std::string Latest;  // the announced version, as the manifest gives it
  std::string Url;     // where the executable is downloaded
  std::string Sha256;  // its digest: 64 lower-case hexadecimal digits
  std::int64_t Size = 0;  // its length in bytes
};

}  // namespace TalvoCli::SelfInstall
