/*
 * POSIX has no registry: both root lookups give null, and SendMessageTimeout fails with a zero
 * result.
 */
#include "platform/registry.h"

namespace TalvoCli::Platform {

std::unique_ptr<RegistryRoot> CurrentUserHive() { return nullptr; }

std::unique_ptr<RegistryRoot> CurrentUserKeyAsRoot(std::string_view, std::string_view) { return nullptr; }

bool SendMessageTimeout(std::uintptr_t, std::uint32_t, std::uintptr_t, const char16_t*, std::uint32_t,
                        std::uint32_t, std::uintptr_t* result) {
  if (result != nullptr) *result = 0;
  return false;
}

}  // namespace TalvoCli::Platform
