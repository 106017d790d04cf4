#pragma once
// Keyed message authentication for the desktop-application channel.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace TalvoCli::Platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// HMAC-SHA-256 of `data` keyed with `key` (any length); none when the platform's library
/// fails.
std::optional<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> data);

}  // namespace TalvoCli::Platform
