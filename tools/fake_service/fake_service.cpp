/*
 * Runs an HTTP or HTTPS server on its own thread and answers each request from, in order, answers
 * queued for its method and exact target, standing answers for them, registered routes newest
 * first, and lastly a 404 or a token refusal on API paths. Every request is recorded before it is
 * decided, so tests can read and count them. Impl keeps the server and all shared tables, the
 * tables under one mutex, and handlers run outside it. The destructor wakes delayed answers, stops
 * the server and joins the listening thread.
 */
#include "fake_service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "sign_in_page.h"

namespace TalvoFake {
namespace {

// Enough workers that the end-to-end tests' eight copies at once, each with a connection
// left open or an answer held back, never wait for one another.
constexpr std::size_t kWorkers = 32;

// std::equal over both ranges also compares lengths, so strings of different length never match;
// tolower gets unsigned char values so bytes above 0x7F stay defined.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib puts the peer's and its own address among the request headers.
bool AddedByLibrary(const std::string& name) {
  // Record drops these, so recorded headers hold only what the client sent.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// httplib's default sets SO_REUSEPORT, with which a second server binds a port already in
// use without an error and then takes part of its connections; SO_REUSEADDR alone still
// allows a restart over connections in TIME_WAIT.
void OnlyReuseAddress(int socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// httplib listens with a backlog of 5: eight clients connecting at once overflow it, and a
// dropped connection attempt is only tried again a second later (measured: 8 of 30 rounds of
// eight renewals at once took 1 to 2 s longer). Listening again on the bound socket raises
// the backlog; the socket is a protected member, reached through a derived class.
struct ListeningSocket : httplib::Server {
  // Reaches the protected svr_sock_ through a pointer to member of the derived class, which may be
  // applied to a plain Server object.
  static void Widen(httplib::Server& server) {
    ::listen(server.*(&ListeningSocket::svr_sock_), SOMAXCONN);
  }
};

struct RouteEntry {
  std::string method, path;
  FakeService::Handler handler;

  // A route path ending in "/" matches every path under it; any other must match exactly, and the
  // query never takes part. Example: route "/api/v1/courses/" matches "/api/v1/courses/c1?x=1".
  bool Matches(const Recorded& request) const {
    if (request.method != method) return false;
    const std::string asked = request.PathOnly();
    return asked == path || (path.ends_with('/') && asked.starts_with(path));
  }
};

using Key = std::pair<std::string, std::string>;  // method, path with query

struct Queued {
  Answer answer;
  // Requests this answer still serves; Decide pops it when the count reaches zero.
  int left;
};

}  // namespace

Answer Answer::Json(int status, std::string jsonText) {
  return Answer{status, {{"Content-Type", "application/json"}}, std::move(jsonText), {}};
}

// The body is a JSON object holding only code, for example {"code":"not_found"}.
Answer Answer::Error(int status, std::string_view code) {
  return Json(status, nlohmann::json{{"code", code}}.dump());
}

// The first header of that name, ignoring case; nullopt when absent, unlike a present empty value.
std::optional<std::string> Recorded::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameIgnoringCase(key, name)) return value;
  return std::nullopt;
}

// Every value of a repeated header, in received order.
std::vector<std::string> Recorded::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (SameIgnoringCase(key, name)) values.push_back(value);
  return values;
}

// Without a query find gives npos and the whole path is kept.
std::string Recorded::PathOnly() const { return path.substr(0, path.find('?')); }

// The scheme matches ignoring case; an absent header, another scheme or a value shorter than
// "Bearer " gives an empty string.
std::string Recorded::Bearer() const {
  const std::string value = Header("Authorization").value_or("");
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size() || !SameIgnoringCase(value.substr(0, kScheme.size()), kScheme))
    return {};
  return value.substr(kScheme.size());
}

// Accepts http or https, then host:port with an optional trailing slash; the port is taken after
// the last colon, so a host such as [::1] keeps its inner colons.
OriginParts ParseOrigin(std::string_view origin) {
  const auto fail = [&] {
    return std::invalid_argument("not an origin of the form http(s)://host:port: " +
                                 std::string(origin));
  };
  std::string_view rest = origin;
  OriginParts parts;
  for (const char* scheme : {"http", "https"}) {
    if (rest.starts_with(std::string(scheme) + "://")) parts.scheme = scheme;
  }
  if (parts.scheme.empty()) throw fail();
  rest.remove_prefix(parts.scheme.size() + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) throw fail();
  parts.host = std::string(rest.substr(0, colon));
  const std::string_view digits = rest.substr(colon + 1);
  // At most five digits keeps the value within int before the range check; a host holding a path,
  // user part, query or fragment is refused.
  if (digits.empty() || digits.size() > 5 || parts.host.find_first_of("/@?#") != std::string::npos)
    throw fail();
  for (char c : digits) {
    if (c < '0' || c > '9') throw fail();
    parts.port = parts.port * 10 + (c - '0');
  }
  if (parts.port > 65535) throw fail();
  return parts;
}

int PortOf(std::string_view origin) { return ParseOrigin(origin).port; }

struct FakeService::Impl {
  Options options;
  bool https = false;
  int port = 0;
  Tokens tokens;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Set when listen_after_bind returns, so Start stops waiting even when listening fails at once.
  std::atomic<bool> listenEnded = false;

  mutable std::mutex mutex;  // everything below
  std::map<Key, std::deque<Queued>> queued;
  std::map<Key, Answer> standing;
  std::vector<RouteEntry> routes;
  std::vector<Recorded> records;
  bool stopping = false;
  std::condition_variable stopped;

  explicit Impl(Options given);
  void Start();
  void AddBuiltInRoutes();
  void Serve(const httplib::Request& request, httplib::Response& response);
  Recorded Record(const httplib::Request& request);
  Answer Decide(const Recorded& request);
  static void ServeFile(const Answer& answer, httplib::Response& response);
  std::optional<Answer> Refusal(const Recorded& request) const;
};

// Both certificate and key or neither; the built-in routes go in first, so routes added later
// through Route are tried before them.
FakeService::Impl::Impl(Options given) : options(std::move(given)) {
  if (options.certFile.has_value() != options.keyFile.has_value())
    throw std::invalid_argument("HTTPS needs both a certificate file and a key file");
  https = options.certFile.has_value();
  if (https) {
    server = std::make_unique<httplib::SSLServer>(options.certFile->c_str(), options.keyFile->c_str());
    if (!server->is_valid())
      throw std::runtime_error("cannot load the certificate " + *options.certFile + " or the key " +
                               *options.keyFile);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  AddBuiltInRoutes();
}

void FakeService::Impl::Start() {
  server->set_socket_options(OnlyReuseAddress);
  // Head and body go out in separate writes; without this a WinHTTP client waits ~40 ms on
  // delayed acknowledgement for every answer.
  server->set_tcp_nodelay(true);
  // Each open connection holds a worker, so the pool size bounds the connections served at once.
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // An idle kept-alive connection holds its worker, and so the destructor, this long.
  server->set_keep_alive_timeout(1);
  const auto serve = [this](const httplib::Request& q, httplib::Response& a) { Serve(q, a); };
  // httplib matches the decoded path; [\s\S] also takes an escaped line break.
  const std::string any = R"([\s\S]*)";
  // One catch-all per method, so Serve, not httplib's matching, chooses every answer.
  server->Get(any, serve).Post(any, serve).Put(any, serve).Patch(any, serve).Delete(any, serve);
  server->Options(any, serve);
  // httplib reads the body of a POST, PUT or PATCH without a length until the connection
  // closes: the client waits for its answer, and after the 5 s read time-out gets a 400 that
  // nothing recorded. Such a request has no body; answer it before httplib starts reading.
  server->set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& a) {
    const bool bodyExpected = q.method == "POST" || q.method == "PUT" || q.method == "PATCH";
    if (!bodyExpected || q.has_header("Content-Length") || q.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    Serve(q, a);
    return httplib::Server::HandlerResponse::Handled;
  });

  const std::string bindHost = options.host == "localhost" ? "127.0.0.1" : options.host;
  // Port 0 takes any free port; a failed bind of a given port becomes -1, and any result at or
  // below 0 is thrown below.
  port = options.port == 0 ? server->bind_to_any_port(bindHost)
                           : (server->bind_to_port(bindHost, options.port) ? options.port : -1);
  if (port <= 0)
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) +
                             " (in use, or not an address of this machine)");
  ListeningSocket::Widen(*server);
  thread = std::thread([this] {
    server->listen_after_bind();
    listenEnded = true;
  });
  // stop() does nothing until the accept loop runs, so the destructor must not come first.
  while (!server->is_running() && !listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::Impl::AddBuiltInRoutes() {
  // An empty token reply body gives an answer with the status alone.
  const auto reply = [](const TokenReply& r) {
    return r.body.empty() ? Answer{r.status, {}, {}, {}} : Answer::Json(r.status, r.body);
  };
  routes.push_back({"POST", "/api/v1/auth/token",
                    [this, reply](const Recorded& q) { return reply(tokens.Grant(q.body)); }});
  routes.push_back({"POST", "/api/v1/auth/revoke",
                    [this, reply](const Recorded& q) { return reply(tokens.Revoke(q.Bearer())); }});
  routes.push_back({"GET", "/api/v1/auth/status",
                    [this, reply](const Recorded& q) { return reply(tokens.Status(q.Bearer())); }});
  routes.push_back({"GET", "/desktop/connect", [this](const Recorded& q) { return SignInPage(tokens, q); }});
}

// Records and decides before any wait, so a held answer is already counted; the wait ends early
// when the destructor sets stopping, and the answer is still sent.
void FakeService::Impl::Serve(const httplib::Request& request, httplib::Response& response) {
  const Answer answer = Decide(Record(request));
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, answer.delay, [this] { return stopping; });
  }
  response.status = answer.status;
  bool typed = false;
  for (const auto& [name, value] : answer.headers) {
    response.set_header(name, value);
    typed = typed || SameIgnoringCase(name, "Content-Type");
  }
  // JSON is the default type only for a body set here; a Content-Type given in any case is kept.
  if (!typed && !answer.body.empty()) response.set_header("Content-Type", "application/json");
  // A file answer replaces the body text.
  if (!answer.bodyFile.empty()) {
    ServeFile(answer, response);
    return;
  }
  response.body = answer.body;
}

// A missing or unreadable file gives 404 with the headers already set; the stream is opened once
// and shared with the provider, which seeks to each chunk's offset.
void FakeService::Impl::ServeFile(const Answer& answer, httplib::Response& response) {
  auto file = std::make_shared<std::ifstream>(answer.bodyFile, std::ios::binary);
  if (!*file) {
    response.status = 404;
    return;
  }
  file->seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(file->tellg());
  const long long cut = answer.cutAfter;
  response.set_content_provider(
      size, "application/octet-stream",
      [file, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The declared size stays the whole file, so with a cut the client gets fewer bytes than
        // its Content-Length before the connection ends.
        if (cut >= 0 && offset >= static_cast<std::size_t>(cut)) return false;  // the connection drops
        // Example: size 100000, cut 70000: the first call sends 65536 bytes, the one at offset
        // 65536 is limited to 4464, and the one at 70000 returns false.
        if (cut >= 0) length = std::min(length, static_cast<std::size_t>(cut) - offset);
        std::vector<char> chunk(std::min<std::size_t>(length, 65536));
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // Writes only what was read, so a short read sends fewer bytes.
        return sink.write(chunk.data(), static_cast<std::size_t>(file->gcount()));
      });
}

// The record is copied out under the lock and returned for deciding, so a later Clear leaves this
// request's handling unchanged.
Recorded FakeService::Impl::Record(const httplib::Request& request) {
  Recorded record{request.method, request.target, {}, request.body};
  for (const auto& [name, value] : request.headers)
    if (!AddedByLibrary(name)) record.headers.emplace_back(name, value);
  std::lock_guard lock(mutex);
  records.push_back(record);
  return record;
}

// The key is the full target with its query, so queued and standing answers need an exact query
// match; queued answers go first in, first out, each for its count.
Answer FakeService::Impl::Decide(const Recorded& request) {
  std::vector<RouteEntry> candidates;
  {
    std::lock_guard lock(mutex);
    const Key key{request.method, request.path};
    if (auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
      Answer answer = it->second.front().answer;
      if (--it->second.front().left == 0) it->second.pop_front();
      return answer;
    }
    // A standing answer serves every request with its key until replaced.
    if (auto it = standing.find(key); it != standing.end()) return it->second;
    // Matching routes are copied newest first so later routes shadow earlier ones and the list may
    // change while handlers run.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->Matches(request)) candidates.push_back(*it);
  }
  // Handlers run unlocked: they may call back into the service.
  for (const RouteEntry& route : candidates)
    if (std::optional<Answer> answer = route.handler(request)) return *std::move(answer);
  // A handler giving nullopt passes the request to the next older route. Non-API paths then get a
  // bare 404; API paths get 401 when the bearer token is refused, else a JSON not_found.
  if (!request.PathOnly().starts_with("/api/v1/")) return Answer{404, {}, {}, {}};
  if (std::optional<Answer> refused = Refusal(request)) return *std::move(refused);
  return Answer::Error(404, "not_found");
}

std::optional<Answer> FakeService::Impl::Refusal(const Recorded& request) const {
  // An empty code means the token is not refused.
  const std::string code = tokens.Refusal(request.Bearer());
  if (code.empty()) return std::nullopt;
  return Answer::Error(401, code);
}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Start();
}

// stopping is set under the mutex before the notify, so a Serve about to wait sees it and sends at
// once; stop ends the accept loop and the join waits for the listening thread.
FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeService::Port() const { return impl_->port; }

std::string FakeService::Origin() const {
  return (impl_->https ? "https://" : "http://") + impl_->options.host + ":" + std::to_string(impl_->port);
}

// Answers queued again for the same key wait behind the earlier ones; a count below one is
// refused.
void FakeService::On(std::string method, std::string path, Answer answer, int times) {
  if (times < 1) throw std::invalid_argument("an answer is queued for at least one request");
  std::lock_guard lock(impl_->mutex);
  impl_->queued[{std::move(method), std::move(path)}].push_back({std::move(answer), times});
}

void FakeService::Always(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier standing answer for the key; queued answers for the key are still served
  // first.
  impl_->standing[{std::move(method), std::move(path)}] = std::move(answer);
}

void FakeService::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<Recorded> FakeService::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// Compares the full target with its query, as recorded.
int FakeService::Count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->records.begin(), impl_->records.end(), [&](const Recorded& r) {
    return r.method == method && r.path == path;
  }));
}

// Only the records go; queued, standing and routed answers stay.
void FakeService::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

std::string FakeService::IssueLogin(std::string sessionId, std::string scope) {
  return impl_->tokens.IssueLogin(std::move(sessionId), std::move(scope));
}

std::string FakeService::IssueCode(std::string codeChallenge, std::string redirectUri,
                                   std::string scope) {
  return impl_->tokens.IssueCode(std::move(codeChallenge), std::move(redirectUri), std::move(scope));
}

void FakeService::ExpireAccess(const std::string& accessToken) { impl_->tokens.ExpireAccess(accessToken); }

void FakeService::RevokeSession(const std::string& sessionId) { impl_->tokens.RevokeSession(sessionId); }

bool FakeService::IsActive(const std::string& accessToken) const { return impl_->tokens.IsActive(accessToken); }

int FakeService::Renewals() const { return impl_->tokens.Renewals(); }

std::optional<Answer> FakeService::Refusal(const Recorded& request) const { return impl_->Refusal(request); }

}  // namespace TalvoFake
