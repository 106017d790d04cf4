#pragma once
// The client side of the channel to the desktop application: is it running for this user,
// and one authenticated request and reply. Nothing here prints or throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::AppPipe {

/// The application serves the channel for this user and answers within 300 ms.
bool Running() noexcept;

/// One request and its reply text (UTF-8, not looked into), none on any failure or when no
/// reply came within `limitMs` milliseconds.
std::optional<std::string> Request(std::string_view request, std::int32_t limitMs) noexcept;

}  // namespace TalvoCli::AppPipe
