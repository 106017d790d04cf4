#pragma once
#include <optional>
#include <string>

namespace TalvoCli::Platform {

/// The value of an environment variable, none when it is not set.
std::optional<std::string> GetEnv(const char* name);

}  // namespace TalvoCli::Platform
