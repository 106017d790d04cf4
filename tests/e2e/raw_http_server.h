#pragma once
// A small HTTP/1.1 server inside the test process, on 127.0.0.1 at an ephemeral port, that
// answers with whatever bytes a test scripts: malformed status lines, stalls and cut-off
// bodies included. Optionally over TLS.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalvoE2e {

/// One request as it arrived.
struct RawRequest {
  std::string requestLine;               // "GET /path HTTP/1.1"
  std::vector<std::string> headerLines;  // "Name: value", in order
  std::string body;                      // Content-Length bytes
};

/// The server's side of one connection, handed to the script.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  /// False once the client has gone.
  virtual bool Send(std::string_view bytes) = 0;
  /// Holds the connection open, silent, until `limit` passes or the server stops.
  virtual void Stall(std::chrono::milliseconds limit) = 0;
};

/// Answers one request; the connection closes when it returns.
using RawScript = std::function<void(const RawRequest&, RawConnection&)>;

/// PEM texts of a server certificate (with its chain, if any) and its private key.
struct TlsIdentity {
  std::string certificatePem;
  std::string keyPem;
};

class RawHttpServer {
 public:
  /// Serves one connection at a time, one request per connection. `port` 0 takes a free one;
  /// another that cannot be bound throws std::system_error.
  explicit RawHttpServer(RawScript script, std::optional<TlsIdentity> tls = std::nullopt, int port = 0);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int Port() const;
  /// Every request read so far.
  std::vector<RawRequest> Requests() const;
  /// Every connection accepted so far, also those that sent nothing or failed the handshake.
  int Connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A whole answer: the status line, the header lines (each ending in CR LF), Content-Length,
/// "Connection: close", then the body.
std::string Answer(std::string_view statusLine, std::string_view headerLines, std::string_view body);

/// A certificate for DNS "localhost" signed by its own new key: no store trusts it.
TlsIdentity SelfSignedLocalhost();

/// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused. Held
/// until the object goes.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace TalvoE2e
