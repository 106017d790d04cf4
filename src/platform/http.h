#pragma once
// One HTTP(S) exchange on the platform's own client. What is sent, the limits and the
// parsing of the head are decided above this; the platform only moves the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform::Http {

/// In milliseconds; the defaults are the program's.
struct Timeouts {
  int resolve = 10000;
  int connect = 10000;
  int send = 30000;
  int receive = 60000;
};

/// What goes out. No proxy, cookie, credential or certificate setting: the platform's
/// defaults apply (system proxy, certificate validation), redirects are never followed and
/// no compression is asked for.
struct Request {
  std::string method;        // verbatim
  bool secure = false;       // https
  std::string host;          // as written in the URL (an IPv6 literal keeps its brackets)
  std::uint16_t port = 0;
  std::string pathAndQuery;  // escaped form, starts with "/"
  std::string userAgent;
  std::string headers;               // "Name: value\r\n" lines, sent as they are; may be empty
  std::optional<std::string> body;   // none: no entity
  Timeouts timeouts;
};

/// Sizes of the texts read from the head, terminating null included: a longer value
/// cannot be read and comes back as none.
inline constexpr std::size_t StatusTextChars = 32;
inline constexpr std::size_t ETagChars = 256;

/// The largest body chunk handed over at once.
inline constexpr std::size_t ChunkBytes = 16384;

/// The final response head (informational 1xx heads are skipped).
struct Head {
  std::optional<std::string> statusText;  // the status code as text, unparsed
  std::optional<std::string> etag;        // the first ETag value, as sent
};

/// Receives one exchange. Either member may throw: the exchange closes everything it opened
/// and lets the exception pass to the caller of Perform.
class Receiver {
 public:
  virtual ~Receiver() = default;
  /// Called once, before any body chunk.
  virtual void OnHead(const Head& head) = 0;
  /// Called for each body chunk in order (1 to ChunkBytes bytes); false stops the exchange.
  virtual bool OnBody(std::string_view chunk) = 0;
};

/// Performs the exchange. True when the response head arrived (OnHead was called); the body
/// may still have ended early, by a failed read or by OnBody returning false. False for every
/// failure before that: no connection, TLS, time-out, a failed send, a malformed answer.
bool Perform(const Request& request, Receiver& receiver);

}  // namespace TalvoCli::Platform::Http
