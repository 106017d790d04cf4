/*
 * A loopback HTTP test server running on one background thread. Serve blocks in poll on the
 * listening socket and a wake pipe, accepts a connection, and Handle optionally does a TLS
 * handshake, reads one request, records it, and passes it with a Channel to the test's script
 * before the socket closes. The mutex guards the recorded requests and the connection count for
 * callers on other threads. Together with the condition variable and the stopping flag, it lets
 * the destructor cut a Stall short, and the pipe write ends the poll. SelfSignedLocalhost builds a
 * certificate and key in memory, and RefusingPort holds a bound socket that never listens.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace TalvoE2e {
namespace {

// Frees the OpenSSL object with Free at scope end; a null from the creating call throws with the
// oldest queued OpenSSL error code.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* value) : p(value) {
    if (p == nullptr) throw std::runtime_error("openssl: " + std::to_string(ERR_get_error()));
  }
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// The data pointer belongs to the BIO, so the string must be copied out before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The first PEM certificate becomes the leaf and any later ones the extra chain. The context keeps
// its own references to the leaf and the key, so the Owned wrappers can free theirs.
void LoadIdentity(SSL_CTX* ctx, const TlsIdentity& identity) {
  Owned<BIO, BIO_free_all> certs(BIO_new_mem_buf(identity.certificatePem.data(),
                                                 static_cast<int>(identity.certificatePem.size())));
  Owned<X509, X509_free> leaf(PEM_read_bio_X509(certs.p, nullptr, nullptr, nullptr));
  if (SSL_CTX_use_certificate(ctx, leaf.p) != 1) throw std::runtime_error("certificate refused");
  while (X509* more = PEM_read_bio_X509(certs.p, nullptr, nullptr, nullptr)) {
    SSL_CTX_add_extra_chain_cert(ctx, more);  // takes ownership
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  Owned<BIO, BIO_free_all> keyText(BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
  Owned<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(keyText.p, nullptr, nullptr, nullptr));
  if (SSL_CTX_use_PrivateKey(ctx, key.p) != 1) throw std::runtime_error("key refused");
}

// Plain or TLS bytes over one accepted socket.
class Channel : public RawConnection {
 public:
  Channel(int fd, SSL* ssl, std::mutex& lock, std::condition_variable& wake, const std::atomic<bool>& stopping)
      : fd_(fd), ssl_(ssl), lock_(lock), wake_(wake), stopping_(stopping) {}

  // Chunks of at most 1 MiB keep the count within int for SSL_write; a partial send continues with
  // the rest, so 3 MiB takes at least three calls.
  bool Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const long sent = ssl_ ? SSL_write(ssl_, bytes.data(), chunk)
                             : ::send(fd_, bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
      // With MSG_NOSIGNAL, and SIGPIPE ignored for TLS, a departed client shows up as this return
      // rather than as a signal.
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void Stall(std::chrono::milliseconds limit) override {
    std::unique_lock hold(lock_);
    // Returns early only when the destructor sets stopping and notifies; the predicate also
    // catches a stop that happened before the wait began.
    wake_.wait_for(hold, limit, [&] { return stopping_.load(); });
  }

  // Some bytes, 0 at the end, -1 on failure.
  long Receive(char* buffer, std::size_t size) {
    // SSL_read also returns 0 or less at the end or on failure, so callers treat both paths alike.
    if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }

 private:
  int fd_;
  SSL* ssl_;
  std::mutex& lock_;
  std::condition_variable& wake_;
  const std::atomic<bool>& stopping_;
};

// Each byte goes through unsigned char because std::tolower is undefined for negative values other
// than EOF; example: "content-length: 5" matches "Content-Length:".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Reads the head and a Content-Length body; none when the client sent no whole request.
std::optional<RawRequest> ReadRequest(Channel& channel) {
  std::string data;
  char buffer[65536];
  std::size_t headEnd;
  // Bytes read past the blank line are already the start of the body.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const long got = channel.Receive(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  RawRequest request;
  std::size_t length = 0;
  std::size_t at = 0;
  while (at < headEnd) {
    // headEnd itself begins a "\r\n", so every search started before it finds one no later than
    // headEnd.
    const std::size_t end = data.find("\r\n", at);
    std::string line = data.substr(at, end - at);
    at = end + 2;
    if (request.requestLine.empty()) {
      request.requestLine = std::move(line);
      continue;
    }
    // std::stoul skips the space after the colon; when the header repeats, the last value wins.
    if (StartsWithIgnoringCase(line, "Content-Length:")) length = std::stoul(line.substr(15));
    request.headerLines.push_back(std::move(line));
  }
  request.body = data.substr(headEnd + 4);
  // Example: with "Content-Length: 5" and 2 body bytes already read, the loop reads until at least
  // 5 bytes are held; a client that closes earlier yields no request.
  while (request.body.size() < length) {
    const long got = channel.Receive(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

}  // namespace

struct RawHttpServer::Impl {
  RawScript script;
  SSL_CTX* tls = nullptr;
  int listener = -1;
  int port = 0;
  int wakePipe[2] = {-1, -1};
  // Atomic because Serve and Stall read it without taking the lock.
  std::atomic<bool> stopping{false};
  mutable std::mutex lock;
  std::condition_variable wake;
  std::vector<RawRequest> requests;
  int connections = 0;
  std::thread thread;

  void Serve() {
    while (!stopping) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
      // A readable wake pipe sends the loop back to check stopping instead of accepting; the pipe
      // is never drained, but the flag is already set by then.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      {
        std::lock_guard hold(lock);
        ++connections;
      }
      // One connection at a time: the next accept waits until this script returns.
      Handle(fd);
      ::close(fd);
    }
  }

  void Handle(int fd) {
    // A client that stops talking must not hold the server past the test.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = nullptr;
    if (tls != nullptr) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      // A failed handshake is still counted in connections, but no request is recorded.
      if (SSL_accept(ssl) != 1) {  // the client refused the certificate, or gave up
        SSL_free(ssl);
        ERR_clear_error();
        return;
      }
    }
    Channel channel(fd, ssl, lock, wake, stopping);
    if (std::optional<RawRequest> request = ReadRequest(channel)) {
      {
        std::lock_guard hold(lock);
        requests.push_back(*request);
      }
      script(*request, channel);
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
  }
};

RawHttpServer::RawHttpServer(RawScript script, std::optional<TlsIdentity> tls, int port) : impl_(new Impl) {
  ::signal(SIGPIPE, SIG_IGN);  // TLS writes to a client that left
  impl_->script = std::move(script);
  if (tls) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    LoadIdentity(impl_->tls, *tls);
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  // With port 0 the kernel picks a free port, and getsockname reads the chosen one back into
  // address.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(impl_->wakePipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(impl_->listener);
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
    throw std::system_error(error, std::generic_category(), "test server");
  }
  impl_->port = ntohs(address.sin_port);
  // The thread is started last, so Serve sees a fully set Impl.
  impl_->thread = std::thread([this] { impl_->Serve(); });
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard hold(impl_->lock);
    // Setting the flag under the lock means a Stall cannot check the predicate, miss the change,
    // and then sleep through the notify.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // Ends the poll in Serve; notify_all alone only wakes a Stall.
  [[maybe_unused]] const ssize_t n = ::write(impl_->wakePipe[1], "x", 1);
  // The join comes before the descriptors close, so Serve never polls a closed descriptor.
  impl_->thread.join();
  ::close(impl_->listener);
  ::close(impl_->wakePipe[0]);
  ::close(impl_->wakePipe[1]);
  // SSL_CTX_free does nothing when given null, which covers a server built without TLS.
  SSL_CTX_free(impl_->tls);
}

int RawHttpServer::Port() const { return impl_->port; }

std::vector<RawRequest> RawHttpServer::Requests() const {
  std::lock_guard hold(impl_->lock);
  return impl_->requests;
}

int RawHttpServer::Connections() const {
  std::lock_guard hold(impl_->lock);
  return impl_->connections;
}

// Example: Answer("HTTP/1.1 200 OK", "", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nhi".
std::string Answer(std::string_view statusLine, std::string_view headerLines, std::string_view body) {
  return std::string(statusLine) + "\r\n" + std::string(headerLines) + "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TlsIdentity SelfSignedLocalhost() {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
  Owned<X509, X509_free> cert(X509_new());
  // Version value 2 means X.509 v3, which the subject alternative name extension requires; the
  // certificate is valid from one hour back to one day ahead.
  X509_set_version(cert.p, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.p), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.p), 86400);
  X509_set_pubkey(cert.p, key.p);
  X509_NAME* name = X509_get_subject_name(cert.p);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject, and signed with its own key, makes it self-signed; the SAN entry is
  // what hostname checks against "localhost" look at.
  X509_set_issuer_name(cert.p, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.p, cert.p, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> san(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost"));
  X509_add_ext(cert.p, san.p, -1);
  if (X509_sign(cert.p, key.p, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

  Owned<BIO, BIO_free_all> certText(BIO_new(BIO_s_mem()));
  Owned<BIO, BIO_free_all> keyText(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certText.p, cert.p);
  PEM_write_bio_PrivateKey(keyText.p, key.p, nullptr, nullptr, 0, nullptr, nullptr);
  return {BioText(certText.p), BioText(keyText.p)};
}

// Binding to port 0 without calling listen reserves a free port on which connections are refused.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("refusing port: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace TalvoE2e
