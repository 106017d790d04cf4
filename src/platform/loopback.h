#pragma once
// A TCP listener on the IPv4 loopback address (127.0.0.1) with a port the system picks, and
// the connections it accepts: how the browser hands a sign-in back to the program. One
// implementation per platform (BSD sockets, Winsock). Nothing here prints or throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace TalvoCli::Platform {

/// How a wait on a socket ended.
enum class SocketStatus {
  Done,      // the operation completed
  TimedOut,  // the wait ran out first
  Failed,    // the socket failed (a reset connection, a listener that broke)
};

/// One accepted connection; closed when the object goes.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(std::intptr_t handle) : handle_(handle) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  /// Waits at most `waitMs` for bytes and reads up to `buffer.size()` of them into `buffer`.
  /// Done with `got` the count (0 when the peer closed its side), TimedOut, or Failed.
  SocketStatus Read(std::span<char> buffer, int waitMs, std::size_t& got);

  /// Writes all the bytes, waiting at most `waitMs` for room; false when they did not all go.
  bool Write(std::string_view bytes, int waitMs);

 private:
  friend class LoopbackListener;
  std::intptr_t handle_;
};

/// A listening socket; stopped (closed) when the object goes.
class LoopbackListener {
 public:
  /// Bound to 127.0.0.1, port 0, listening with the largest backlog the system allows; none
  /// when any socket call failed. Not inherited by programs this process starts.
  static std::unique_ptr<LoopbackListener> Open();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  /// The port the system assigned.
  std::uint16_t Port() const { return port_; }

  /// Waits at most `waitMs` for the next connection. Done sets `connection`; a connection
  /// that went away before it was taken is skipped and the wait goes on.
  SocketStatus Accept(int waitMs, std::unique_ptr<LoopbackConnection>& connection);

  /// Waits at most `waitMs` until a connection is waiting to be taken (looked for only when
  /// `accepting`) or one of `connections` has something to read: bytes, its end or a failure.
  /// Done sets `readable` (a flag per connection, in their order) and `acceptable`; TimedOut
  /// when nothing came; Failed when the wait itself failed.
  SocketStatus WaitAny(bool accepting, std::span<LoopbackConnection* const> connections, int waitMs,
                       std::vector<bool>& readable, bool& acceptable);

 private:
  LoopbackListener(std::intptr_t handle, std::uint16_t port) : handle_(handle), port_(port) {}
  std::intptr_t handle_;
  std::uint16_t port_;
};

}  // namespace TalvoCli::Platform
