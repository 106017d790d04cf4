/*
 * Connects to a Unix-domain stream socket named under XDG_RUNTIME_DIR, retrying for a bounded time
 * while no server listens yet, and wraps it as a PipeClient. The socket stays non-blocking: Read
 * and Write try the call first and poll only after EAGAIN, all under the caller's deadline.
 * OwnerSid and ServerSid give the numeric uid of the socket file's owner and of the peer process
 * as decimal text, so a caller can compare them.
 */
#include "platform/pipe_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/data_folder.h"
#include "platform/env.h"

namespace TalvoCli::Platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long is left until the deadline, as poll's time-out: 0 once it has passed.
int RemainingMs(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The clamp keeps a far deadline within poll's int time-out and a past one at 0.
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// Waits for `events` on the socket; false when the deadline passes or poll fails.
bool WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, RemainingMs(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Owns the connected descriptor and closes it once on destruction; copying is deleted so no second
// copy closes it again.
class SocketClient final : public PipeClient {
 public:
  SocketClient(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketClient() override { ::close(fd_); }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  PipeRead Read(std::span<std::uint8_t> buffer, Deadline deadline) override {
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got > 0) return {PipeRead::Data, static_cast<std::size_t>(got)};
      if (got == 0) return {PipeRead::Ended, 0};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {PipeRead::Failed, 0};
      // WaitFor returns false both on time-out and on a poll error; the clock check tells the two
      // apart.
      if (!WaitFor(fd_, POLLIN, deadline)) {
        return {Clock::now() >= deadline ? PipeRead::TimedOut : PipeRead::Failed, 0};
      }
    }
  }

  bool Write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: an application that went away is a failed write, not SIGPIPE.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // A send of 0 bytes, or EAGAIN whose wait ran out, falls through to failure.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLOUT, deadline)) {
        continue;
      }
      return false;
    }
    return true;
  }

  std::optional<std::string> OwnerSid() override {
    // The file itself, not what a link points at: only a socket made in place counts.
    struct stat info {};
    // A path that is missing or not a socket yields none.
    if (::lstat(path_.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    // The uid as decimal text, for example 1000 becomes "1000".
    return std::to_string(info.st_uid);
  }

  std::optional<std::string> ServerSid() override {
    ucred peer{};
    socklen_t size = sizeof peer;
    // A short size means the kernel did not fill the whole credential, so it is not trusted as a
    // uid.
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
      return std::nullopt;
    }
    return std::to_string(peer.uid);
  }

 private:
  int fd_;
  std::string path_;
};

enum class Attempt { Connected, Retry, Fail };

// One connection attempt; a missing socket, one nobody listens on, and a full backlog are
// worth another try.
Attempt TryConnect(int fd, const sockaddr_un& address, Deadline deadline) {
  // On a non-blocking Unix socket a full backlog gives EAGAIN and a pending connect EINPROGRESS.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return Attempt::Connected;
  }
  switch (errno) {
    case ENOENT:
    case ECONNREFUSED:
    case EAGAIN:
      return Attempt::Retry;
    case EINPROGRESS: {
      // Once writable, SO_ERROR holds the real outcome of the pending connect.
      if (!WaitFor(fd, POLLOUT, deadline)) return Attempt::Fail;
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Attempt::Fail;
      if (error == 0) return Attempt::Connected;
      return error == ECONNREFUSED || error == EAGAIN ? Attempt::Retry : Attempt::Fail;
    }
    default:
      return Attempt::Fail;
  }
}

}  // namespace

std::unique_ptr<PipeClient> ConnectPipe(std::string_view name, std::chrono::milliseconds wait) {
  const std::optional<std::string> runtime = GetEnv("XDG_RUNTIME_DIR");
  // Only an absolute runtime folder is used; unset, empty or relative gives null at once.
  if (!runtime || runtime->empty() || runtime->front() != '/') return nullptr;
  const std::string path = JoinPath(*runtime, name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for a terminating NUL; the zeroed address supplies it after the memcpy.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.data(), path.size());

  // One deadline for all attempts, so retries and the connect wait share the same budget.
  const Deadline deadline = Clock::now() + wait;
  for (;;) {
    // Each attempt uses a fresh socket; the one from a failed attempt is closed below.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    const Attempt attempt = TryConnect(fd, address, deadline);
    if (attempt == Attempt::Connected) return std::make_unique<SocketClient>(fd, path);
    ::close(fd);
    const auto left = deadline - Clock::now();
    if (attempt == Attempt::Fail || left <= Clock::duration::zero()) return nullptr;
    // Sleeps at most 10 ms, and never past the deadline, before the next try.
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
  }
}

}  // namespace TalvoCli::Platform
