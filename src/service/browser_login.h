#pragma once
// Signing in through the user's web browser: PKCE values, a listener on 127.0.0.1 for the
// browser's redirect, the sign-in page, and the exchange of the one-time code for a login.
// Its result is always one JSON text for the sign-in command to read; it prints only the
// notice and the address, and never a failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/transport.h"

namespace TalvoCli::Platform {
class LoopbackListener;
}

namespace TalvoCli::BrowserLogin {

/// What a sign-in reaches outside itself; Real() is the loopback listener, the browser
/// opener and the transport.
struct Ports {
  /// A started listener on 127.0.0.1, as Platform::LoopbackListener::Open; none when it
  /// cannot be made.
  std::function<std::unique_ptr<Platform::LoopbackListener>()> Listen;
  /// Opens the address in the default browser; the result is not looked at.
  std::function<bool(std::string_view address)> Open;
  /// One exchange, as Win32::Send.
  std::function<std::optional<Win32::Response>(
      std::string_view method, std::string_view url, const std::optional<std::string>& headers,
      const std::optional<std::string>& body)>
      Send;

  static Ports Real();
};

/// One whole sign-in; `students` asks for the scope "students:read". Gives the token
/// endpoint's 200 answer exactly as received, or {"error":"<message key or service code>"}.
std::string Run(bool students);
std::string Run(bool students, const Ports& ports);

/// The wait limit of a sign-in in milliseconds: five minutes.
inline constexpr std::int32_t WaitLimitMs = 300000;
inline std::int32_t Wait() { return WaitLimitMs; }

/// How long one connection may take to send its request, from its acceptance.
inline constexpr int ConnectionLimitMs = 5000;

/// The most connections read at once; well below the descriptors a process may hold.
inline constexpr std::size_t MaxOpenConnections = 128;

/// Waits for the browser's valid callback on the listener and answers every connection;
/// gives the callback code, or none when `limitMs` passes first. Connections are read side
/// by side, so a slow or silent one delays no other. Throws std::runtime_error when the
/// listening socket fails.
std::optional<std::string> Wait(Platform::LoopbackListener& listener, std::string_view state,
                                std::int32_t limitMs);

/// Standard Base64 without its "=" padding, "+" written "-" and "/" written "_".
std::string Base64Url(std::string_view bytes);

/// "http://127.0.0.1:<port>/cb".
std::string RedirectAddress(std::uint16_t port);

/// The sign-in page's address on `origin` for this redirect port, state and challenge.
std::string SignInAddress(std::string_view origin, std::uint16_t port, std::string_view state,
                          std::string_view challenge, bool students);

/// The code of a request head (as read, at most 8,192 bytes) when it is a valid callback
/// for `state`; none otherwise.
std::optional<std::string> CallbackCode(std::string_view head, std::string_view state);

/// The query value decoding of callbacks: "%XX" escapes as UTF-8 ("+" stays), an escape
/// that does not form valid UTF-8 kept as written.
std::string DecodeValue(std::string_view value);

/// Head and body of the answer to a connection: 200 with the page in the current message
/// language for a valid callback, else 404 with an empty body.
std::string AnswerHead(bool valid, std::size_t bodyBytes);
std::string AnswerBody(bool valid);

/// The result of the token exchange from its response (none: no response at all). Throws
/// std::runtime_error for a failure body that is JSON but not an object, or whose "code"
/// is not a string.
std::string TokenResult(const std::optional<Win32::Response>& response);

}  // namespace TalvoCli::BrowserLogin
