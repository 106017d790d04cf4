/*
 * Reads one environment variable, telling an unset variable apart from one set to empty.
 */
#include "platform/env.h"

#include <cstdlib>

namespace TalvoCli::Platform {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace TalvoCli::Platform
