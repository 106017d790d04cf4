#pragma once
// A local HTTP(S) stand-in for the online service: scripted per request, recording every
// request, with a working token service behind the sign-in endpoints. The end-to-end tests
// embed it; talvo-fake-service runs it as the demo service.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens.h"

namespace TalvoFake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// One answer the service gives.
struct Answer {
  int status = 200;
  HeaderList headers{};  // sent as given; "Content-Type: application/json" added to a body without one
  std::string body{};
  std::chrono::milliseconds delay{0};  // waited before the head is sent
  /// When set, the body is this file's bytes, streamed from disk (for downloads too large to
  /// hold); `cutAfter` >= 0 closes the connection after that many bytes, the head still
  /// announcing the whole length.
  std::string bodyFile{};
  long long cutAfter = -1;

  /// A JSON answer with its content type.
  static Answer Json(int status, std::string jsonText);
  /// A failure as the service sends it: {"code":...}.
  static Answer Error(int status, std::string_view code);
};

/// One request as it arrived.
struct Recorded {
  std::string method;
  std::string path;  // the request target as sent: escapes kept, query included
  HeaderList headers;  // name order, not arrival order (the HTTP library keeps them sorted)
  std::string body;

  /// The first value of the header, names compared ignoring ASCII case; none when absent.
  std::optional<std::string> Header(std::string_view name) const;
  /// Every value of the header, in the order received.
  std::vector<std::string> Values(std::string_view name) const;
  /// The path without its query.
  std::string PathOnly() const;
  /// The token of an "Authorization: Bearer <token>" header; empty when there is none.
  std::string Bearer() const;
};

/// Scheme, host and port of an origin text such as "http://127.0.0.1:47613".
struct OriginParts {
  std::string scheme, host;
  int port = 0;
};
/// Throws std::invalid_argument unless the text is http(s)://host:port (a trailing "/" allowed).
OriginParts ParseOrigin(std::string_view origin);
/// The port of an origin text; throws std::invalid_argument as ParseOrigin.
int PortOf(std::string_view origin);

class FakeService {
 public:
  struct Options {
    std::string host = "127.0.0.1";  // "localhost" is served on 127.0.0.1
    int port = 0;                    // 0: a free port the system picks
    std::optional<std::string> certFile{}, keyFile{};  // HTTPS when both are given (PEM files)
  };
  /// Answers a request, or gives none to pass it on to the next route.
  using Handler = std::function<std::optional<Answer>(const Recorded&)>;

  /// Listens before returning; throws std::runtime_error when the port cannot be had or
  /// the certificate does not load, std::invalid_argument for half an HTTPS pair.
  explicit FakeService(Options options);
  /// Stops listening, cuts delays short and waits for requests in progress.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const;
  /// "http://host:port", or "https://host:port" when serving HTTPS.
  std::string Origin() const;

  /// Queues an answer for `times` requests of this method and exact path (query included);
  /// queued answers are used in the order queued and win over everything else.
  void On(std::string method, std::string path, Answer answer, int times = 1);
  /// A standing answer for this method and exact path, used when nothing is queued.
  void Always(std::string method, std::string path, Answer answer);
  /// Serves requests whose path without query equals `path`, or starts with it when it
  /// ends with "/". Tried after scripts, the latest route first; built-in endpoints are
  /// routes too, so a later route can replace them.
  void Route(std::string method, std::string path, Handler handler);

  /// Every request since the start or the last Clear, in arrival order.
  std::vector<Recorded> Requests() const;
  int Count(std::string_view method, std::string_view path) const;
  /// Forgets the recorded requests (scripts and tokens stay).
  void Clear();

  /// A login of a new session (or one more of `sessionId`): the token endpoint's answer text.
  std::string IssueLogin(std::string sessionId = {}, std::string scope = kDefaultScope);
  /// A one-time code for the code exchange (S256 challenge, redirect address as sent).
  std::string IssueCode(std::string codeChallenge, std::string redirectUri,
                        std::string scope = kDefaultScope);
  void ExpireAccess(const std::string& accessToken);
  void RevokeSession(const std::string& sessionId);
  bool IsActive(const std::string& accessToken) const;
  /// Successful refresh grants so far.
  int Renewals() const;

  /// For routes under "/api/v1/": the 401 answer for a request without an active bearer
  /// token ("token_revoked" for a revoked session, else "invalid_token"); none when active.
  std::optional<Answer> Refusal(const Recorded& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace TalvoFake
