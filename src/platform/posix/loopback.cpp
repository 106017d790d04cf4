/*
 * Serves connections on an IPv4 loopback address with a kernel-chosen port; every wait is a poll
 * bounded by a deadline fixed once per call, so retries after EINTR or a spurious wake never
 * extend the total time. The listener socket is non-blocking, while accepted connections are
 * blocking and use MSG_DONTWAIT on each call. WaitAny polls many connections and the listener
 * together and only reports readiness; the caller then uses Read or Accept to act on it.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace TalvoCli::Platform {
namespace {

using Clock = std::chrono::steady_clock;

// The handle is kept as an integer wide enough for any platform's handle and narrowed back to the
// descriptor here.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

int LeftMs(Clock::time_point deadline) {
  // Rounding up keeps poll from waking early: 0.3 ms left becomes 1, not 0. A passed deadline
  // gives 0, which makes poll check once and return.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on the descriptor until the deadline; a signal does not end the wait.
SocketStatus WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, LeftMs(deadline));
    if (ready > 0) return SocketStatus::Done;
    if (ready == 0) return SocketStatus::TimedOut;
    if (errno != EINTR) return SocketStatus::Failed;
  }
}

// A negative wait counts as zero, so the call checks readiness once without blocking.
Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms); }

// The peer gave up between the connection's arrival and its acceptance: not the
// listener's failure.
bool IsTransientAcceptError(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR ||
         error == EPROTO;
}

}  // namespace

LoopbackConnection::~LoopbackConnection() { ::close(Fd(handle_)); }

SocketStatus LoopbackConnection::Read(std::span<char> buffer, int waitMs, std::size_t& got) {
  // Done with got still 0 means recv returned 0, the peer's orderly close.
  got = 0;
  const auto deadline = After(waitMs);
  for (;;) {
    const SocketStatus ready = WaitFor(Fd(handle_), POLLIN, deadline);
    if (ready != SocketStatus::Done) return ready;
    // Readiness can vanish before the recv; EAGAIN then loops back to poll against the same
    // deadline rather than blocking.
    const ssize_t n = ::recv(Fd(handle_), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return SocketStatus::Done;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return SocketStatus::Failed;
  }
}

bool LoopbackConnection::Write(std::string_view bytes, int waitMs) {
  const auto deadline = After(waitMs);
  while (!bytes.empty()) {
    // Each partial send waits again against the one deadline, so a slow reader fails the whole
    // write within waitMs; a send of 0 bytes simply loops.
    if (WaitFor(Fd(handle_), POLLOUT, deadline) != SocketStatus::Done) return false;
    // No SIGPIPE when the browser has already gone.
    const ssize_t n = ::send(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<LoopbackListener> LoopbackListener::Open() {
  // Non-blocking, so an accept4 after readiness that vanished returns EAGAIN instead of stalling
  // the caller.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back into the same address.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, ntohs(address.sin_port)));
}

LoopbackListener::~LoopbackListener() { ::close(Fd(handle_)); }

SocketStatus LoopbackListener::Accept(int waitMs, std::unique_ptr<LoopbackConnection>& connection) {
  const auto deadline = After(waitMs);
  for (;;) {
    const SocketStatus ready = WaitFor(Fd(handle_), POLLIN, deadline);
    if (ready != SocketStatus::Done) return ready;
    // Blocking, like every accepted connection: its reads and writes wait through poll.
    const int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection = std::make_unique<LoopbackConnection>(fd);
      return SocketStatus::Done;
    }
    if (!IsTransientAcceptError(errno)) return SocketStatus::Failed;
  }
}

SocketStatus LoopbackListener::WaitAny(bool accepting, std::span<LoopbackConnection* const> connections,
                                       int waitMs, std::vector<bool>& readable, bool& acceptable) {
  // Connections fill the entries in order and the listener, when included, comes last, so
  // entries[i] matches connections[i].
  std::vector<pollfd> entries;
  entries.reserve(connections.size() + 1);
  for (const LoopbackConnection* connection : connections) entries.push_back({Fd(connection->handle_), POLLIN, 0});
  if (accepting) entries.push_back({Fd(handle_), POLLIN, 0});
  const auto deadline = After(waitMs);
  for (;;) {
    // With no connections and accepting false the set is empty and poll just sleeps until the
    // deadline, giving TimedOut.
    const int ready = ::poll(entries.data(), entries.size(), LeftMs(deadline));
    if (ready == 0) return SocketStatus::TimedOut;
    if (ready > 0) break;
    if (errno != EINTR) return SocketStatus::Failed;
  }
  readable.assign(connections.size(), false);
  // Any revents counts, POLLHUP and POLLERR included, so a closed or broken connection shows as
  // readable and its next Read reports the end or the failure.
  for (std::size_t i = 0; i < connections.size(); ++i) readable[i] = entries[i].revents != 0;
  // A listener that broke is found by the accept that follows.
  acceptable = accepting && entries.back().revents != 0;
  return SocketStatus::Done;
}

}  // namespace TalvoCli::Platform
