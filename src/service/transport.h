#pragma once
// One HTTP(S) exchange per call: status, ETag and body, or no response. Every network,
// protocol or size failure is no response; nothing is printed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace TalvoCli::Win32 {

struct Response {
  std::optional<std::string> Body;  // filled by Send only; an empty body is ""
  std::optional<std::string> ETag;  // as sent; none when absent or longer than 255 characters
  std::int32_t Status = 0;          // 0 when the status cannot be read or parsed
};

/// Receives the body bytes in order. It may throw; the exchange closes everything and
/// lets the failure pass to the caller.
using ByteSink = std::function<void(std::string_view chunk)>;

/// `headers`: lines "Name: value\r\n" added unchanged; a body adds
/// "Content-Type: application/json\r\n". A body over `maxBytes` is no response (the chunks
/// before the one that passed the limit stay written). A URL that does not parse throws
/// std::invalid_argument before anything is opened.
std::optional<Response> Exchange(std::string_view method, std::string_view url,
                                 const std::optional<std::string>& headers,
                                 const std::optional<std::string>& body, const ByteSink& sink,
                                 std::int64_t maxBytes);

/// Exchange into memory with a 4 MiB limit; the body decoded as UTF-8 (invalid sequences
/// become U+FFFD, a byte-order mark stays as U+FEFF).
std::optional<Response> Send(std::string_view method, std::string_view url,
                             const std::optional<std::string>& headers,
                             const std::optional<std::string>& body);

inline constexpr std::int64_t SendLimit = 4194304;

/// The time-outs of every later exchange in the process (tests shorten them).
void SetTimeouts(const Platform::Http::Timeouts& timeouts);

}  // namespace TalvoCli::Win32
