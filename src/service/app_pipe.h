#pragma once
// The client side of the channel to the desktop application: is it running for this user,
// and one authenticated request and reply. Nothing here prints or throws.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/pipe_client.h"

namespace TalvoCli::AppPipe {

/// How long the probe waits for the endpoint, and the request for its connection.
inline constexpr std::chrono::milliseconds ProbeWait{300};
inline constexpr std::chrono::milliseconds ConnectWait{2000};
/// How long the challenge and the acceptance byte may take, together: an endpoint that
/// accepts the connection and then stays silent must not hold the caller for ever.
inline constexpr std::chrono::milliseconds HandshakeWait{5000};
/// The longest reply taken; a longer one is refused before any of it is read.
inline constexpr std::size_t MaxReply = 4096;
inline constexpr std::size_t KeySize = 32;
inline constexpr std::string_view KeyFileName = "ipc.key";

/// The application serves the channel for this user and answers within 300 ms.
bool Running() noexcept;

/// One request and its reply text (UTF-8, not looked into), none on any failure or when no
/// reply came within `limitMs` milliseconds.
std::optional<std::string> Request(std::string_view request, std::int32_t limitMs) noexcept;

/// "OstrelleTalvo-" and the SID text of the user running the program ("OstrelleTalvo-"
/// alone when it cannot be read; no such endpoint then passes ServerIsMine).
std::string PipeName();

/// Both the endpoint and the process serving it belong to the user running the program.
/// False on any failure.
bool ServerIsMine(Platform::PipeClient& pipe) noexcept;

/// Fills `buffer` from the stream, asking each time for what is still missing: true once it
/// is full (at once for an empty buffer), false when the stream ends first. A read that fails
/// or is still waiting at `deadline` throws std::runtime_error.
bool ReadExactly(Platform::PipeClient& stream, std::span<std::uint8_t> buffer,
                 Platform::Deadline deadline);

/// The exchange on an open connection that ServerIsMine has accepted: the challenge answered
/// with `key` (32 bytes), the acceptance byte, the request and the reply, which must come
/// within `limitMs`. None on any failure.
std::optional<std::string> Exchange(Platform::PipeClient& pipe, std::span<const std::uint8_t> key,
                                    std::string_view request, std::int32_t limitMs) noexcept;

}  // namespace TalvoCli::AppPipe
