#pragma once
// A plain HTTP(S) client for tests that talk to the fake service directly (libcurl).
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalvoE2e {

struct HttpReply {
  long status = 0;  // 0: no answer (refused, timed out, TLS failure)
  std::string error;  // curl's text when there was no answer
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, as received
  std::string body;

  /// The first value of a header of the answer, names compared ignoring ASCII case.
  std::optional<std::string> Header(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};  // "Name: value" lines
  std::optional<std::string> body{};
  std::chrono::milliseconds timeout{10000};
  std::string caFile{};  // trust only this certificate file when given
};

/// One exchange over a connection of its own; never throws for a network failure.
HttpReply Http(const HttpRequest& request);

}  // namespace TalvoE2e
