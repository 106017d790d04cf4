#pragma once
// Fresh random GUIDs.
#include <string>

namespace TalvoCli::Platform {

/// A new random GUID as 32 lower-case hexadecimal digits without hyphens.
std::string NewGuidHex();

}  // namespace TalvoCli::Platform
