/*
 * Serves the fake application's channel over a Unix stream socket. Listen builds the socket path
 * under XDG_RUNTIME_DIR, binds, optionally switches to another user, then listens. The resulting
 * SocketEndpoint hands each accepted client out as a SocketConnection. Each object owns its
 * descriptor and closes it on destruction, and the endpoint also unlinks its socket file. Reads
 * and writes loop until the whole count has moved, retrying after EINTR.
 */
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "endpoint.h"

namespace TalvoFakeApp {
namespace {

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }

  // recv may return fewer bytes than asked, hence the loop. A return of 0 means the peer closed,
  // so a short client yields false instead of a partly filled buffer.
  bool Read(void* buffer, std::size_t size) override {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = ::recv(fd_, at, size, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool Write(const void* bytes, std::size_t size) override {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE
      // that would end the process.
      const ssize_t sent = ::send(fd_, at, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      at += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

 private:
  int fd_;
};

class SocketEndpoint final : public Endpoint {
 public:
  SocketEndpoint(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketEndpoint() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  std::unique_ptr<Connection> Accept() override {
    for (;;) {
      // ECONNABORTED, a client that gave up before being accepted, is retried like EINTR rather
      // than ending the server.
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) return std::make_unique<SocketConnection>(client);
      if (errno != EINTR && errno != ECONNABORTED) return nullptr;
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Endpoint> Listen(const EndpointOptions& options, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value would put the socket relative to the working directory.
  if (runtime == nullptr || runtime[0] != '/') {
    error = "XDG_RUNTIME_DIR must be an absolute path";
    return nullptr;
  }
  std::string path = runtime;
  // The separator is added only when missing, so "/tmp/x" and "/tmp/x/" both give "/tmp/x/<name>".
  if (path.back() != '/') path += '/';
  path += options.name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, which the zeroed address supplies; hence >=
  // rather than >.
  if (path.size() >= sizeof address.sun_path) {
    error = "socket path too long: " + path;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  // The unlink just above removes a socket file left by an earlier run; without it bind fails with
  // EADDRINUSE.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot bind " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The socket file stays this user's; the peer credentials a client sees are those of
  // whoever called listen().
  if (options.listenAsUid) {
    const uid_t uid = *options.listenAsUid;
    // Groups are dropped and the group set to the same number before setuid, since after setuid
    // the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      error = std::string("cannot become another user: ") + std::strerror(errno);
      return nullptr;
    }
  }
  if (::listen(fd, 16) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    return nullptr;
  }
  // The endpoint takes over the descriptor and the path, and unlinks the path when destroyed.
  return std::make_unique<SocketEndpoint>(fd, path);
}

}  // namespace TalvoFakeApp
