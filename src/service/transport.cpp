#include "service/transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/http.h"
#include "shell/program.h"
#include "text/utf.h"

namespace TalvoCli::Win32 {
namespace {

namespace Http = Platform::Http;

std::mutex timeoutsLock;
Http::Timeouts timeoutsNow;

constexpr std::string_view ContentType = "Content-Type: application/json\r\n";

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreservedOrSubDelim(char c) {
  return IsAlpha(c) || IsDigit(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

[[noreturn]] void Invalid(std::string_view url) {
  throw std::invalid_argument("not an absolute http or https URL: " + std::string(url));
}

// The escaped form the request line needs: an existing escape stays as it is, every byte a
// URI cannot hold (controls, space, non-ASCII, a stray "%") is escaped, so no CR or LF can
// ever reach the request line.
std::string EscapedPathAndQuery(std::string_view text, bool addRoot) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = addRoot ? "/" : "";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escape = c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
    if (escape || IsUnreservedOrSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

bool IsHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsUnreservedOrSubDelim(c) && c != '%') return false;
  }
  return true;
}

// An absolute "http" or "https" URL; anything else is the caller's mistake and is raised.
Http::Request ParseUrl(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) Invalid(url);
  const std::string scheme = Lower(url.substr(0, colon));
  if ((scheme != "http" && scheme != "https") || url.substr(colon + 1, 2) != "//") Invalid(url);

  Http::Request request;
  request.secure = scheme == "https";
  std::string_view rest = url.substr(colon + 3);
  const std::size_t authorityEnd = std::min(rest.size(), rest.find_first_of("/?#"));
  std::string_view authority = rest.substr(0, authorityEnd);
  rest.remove_prefix(authorityEnd);
  // User information names no one here: the transport sets no credentials.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  const std::size_t bracket = authority.rfind(']');
  const std::size_t portColon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  const std::string_view host = authority.substr(0, portColon);
  if (!IsHost(host)) Invalid(url);
  request.host = std::string(host);
  request.port = request.secure ? 443 : 80;
  if (portColon != std::string_view::npos && portColon + 1 < authority.size()) {
    unsigned long port = 0;
    for (char c : authority.substr(portColon + 1)) {
      if (!IsDigit(c)) Invalid(url);
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) Invalid(url);
    }
    if (port == 0) Invalid(url);
    request.port = static_cast<std::uint16_t>(port);
  }
  // A query straight after the authority still needs the root path before it.
  request.pathAndQuery = EscapedPathAndQuery(rest.substr(0, rest.find('#')), !rest.starts_with('/'));
  return request;
}

// Decimal, culture-invariant, white space around and one leading sign allowed; 0 otherwise.
std::int32_t ParseStatus(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!digits.empty() && white(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && white(digits.back())) digits.remove_suffix(1);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return 0;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

class Collector : public Http::Receiver {
 public:
  Collector(const ByteSink& sink, std::int64_t maxBytes) : sink_(sink), maxBytes_(maxBytes) {}

  void OnHead(const Http::Head& head) override {
    response_.Status = ParseStatus(head.statusText);
    response_.ETag = head.etag;
  }

  bool OnBody(std::string_view chunk) override {
    total_ += static_cast<std::int64_t>(chunk.size());
    if (total_ > maxBytes_) {
      overLimit_ = true;
      return false;  // this chunk is not written
    }
    sink_(chunk);
    return true;
  }

  bool overLimit() const { return overLimit_; }
  Response& response() { return response_; }

 private:
  const ByteSink& sink_;
  const std::int64_t maxBytes_;
  std::int64_t total_ = 0;
  bool overLimit_ = false;
  Response response_;
};

bool WellFormedHeaderLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    if (text.substr(0, end).find_first_of("\r\n") != std::string_view::npos) return false;
    text.remove_prefix(end + 2);
  }
  return true;
}

}  // namespace

std::optional<Response> Exchange(std::string_view method, std::string_view url,
                                 const std::optional<std::string>& headers,
                                 const std::optional<std::string>& body, const ByteSink& sink,
                                 std::int64_t maxBytes) {
  Http::Request request = ParseUrl(url);
  // Each caller line ends with CR LF and holds no other line break: text that would start
  // a header line of its own is never sent.
  if (headers && !WellFormedHeaderLines(*headers)) return std::nullopt;
  request.method = std::string(method);
  request.userAgent = "talvo-cli/" + std::string(Program::Version);
  {
    std::lock_guard lock(timeoutsLock);
    request.timeouts = timeoutsNow;
  }
  request.headers = headers.value_or("");
  if (body) request.headers += ContentType;  // also for an empty body, never without one
  request.body = body;

  Collector collector(sink, maxBytes);
  if (!Http::Perform(request, collector) || collector.overLimit()) return std::nullopt;
  return std::move(collector.response());
}

std::optional<Response> Send(std::string_view method, std::string_view url,
                             const std::optional<std::string>& headers,
                             const std::optional<std::string>& body) {
  std::string bytes;
  const auto collect = [&bytes](std::string_view chunk) { bytes.append(chunk); };
  std::optional<Response> response = Exchange(method, url, headers, body, collect, SendLimit);
  if (!response) return std::nullopt;
  // Valid text (the usual case) is moved, not copied: up to 4 MiB held once.
  response->Body = Utf::IsValid(bytes) ? std::move(bytes) : Utf::Sanitize(bytes);
  return response;
}

void SetTimeouts(const Http::Timeouts& timeouts) {
  std::lock_guard lock(timeoutsLock);
  timeoutsNow = timeouts;
}

}  // namespace TalvoCli::Win32
