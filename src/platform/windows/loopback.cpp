#include "platform/loopback.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <vector>

namespace TalvoCli::Platform {
namespace {

using Clock = std::chrono::steady_clock;

SOCKET Sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock is started once and never cleaned up: the process may end at any moment.
bool Started() {
  // The static initialiser runs once even with concurrent callers, and a failed start is
  // remembered, so every later Open fails as well.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A negative wait counts as zero, meaning a single check that does not wait.
Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms); }

// Waits until the socket can be read (or, with `write`, written) or the deadline passes.
SocketStatus WaitFor(SOCKET socket, bool write, Clock::time_point deadline) {
  // Rounds up so a deadline a fraction of a microsecond away still waits; 1.5 s left gives a
  // timeval of 1 s and 500000 µs, and a passed deadline gives zero.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  const long long micros = left < 0 ? 0 : left;
  timeval limit{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  // Winsock ignores the first argument; the exception set reports a socket error, which is
  // returned as Failed even when the socket also became ready.
  const int ready = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &limit);
  if (ready == SOCKET_ERROR) return SocketStatus::Failed;
  if (ready == 0) return SocketStatus::TimedOut;
  return FD_ISSET(socket, &failed) ? SocketStatus::Failed : SocketStatus::Done;
}

bool WouldBlock() {
  const int error = ::WSAGetLastError();
  // An interrupted call is retried like one that would block.
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

}  // namespace

LoopbackConnection::~LoopbackConnection() { ::closesocket(Sock(handle_)); }

SocketStatus LoopbackConnection::Read(std::span<char> buffer, int waitMs, std::size_t& got) {
  got = 0;
  const auto deadline = After(waitMs);
  // recv takes an int length, so a larger buffer reads at most 0x7FFFFFFF bytes at a time.
  const int size = buffer.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(buffer.size());
  for (;;) {
    const SocketStatus ready = WaitFor(Sock(handle_), false, deadline);
    if (ready != SocketStatus::Done) return ready;
    const int n = ::recv(Sock(handle_), buffer.data(), size, 0);
    // Zero bytes means the peer closed the connection; this is still Done, with got 0.
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return SocketStatus::Done;
    }
    if (!WouldBlock()) return SocketStatus::Failed;
  }
}

bool LoopbackConnection::Write(std::string_view bytes, int waitMs) {
  const auto deadline = After(waitMs);
  // The same deadline covers every partial send, so a slow peer cannot stretch the total past
  // waitMs.
  while (!bytes.empty()) {
    if (WaitFor(Sock(handle_), true, deadline) != SocketStatus::Done) return false;
    const int size = bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes.size());
    const int n = ::send(Sock(handle_), bytes.data(), size, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == SOCKET_ERROR && !WouldBlock()) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<LoopbackListener> LoopbackListener::Open() {
  if (!Started()) return nullptr;
  // Not inherited: a program started while the sign-in waits must not keep the port open.
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back into address for the
  // listener to keep.
  address.sin_port = 0;
  int size = sizeof address;
  u_long nonBlocking = 1;
  // The chain stops at the first failing step, and the socket is closed before returning nullptr.
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(socket);
    return nullptr;
  }
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(static_cast<std::intptr_t>(socket), ntohs(address.sin_port)));
}

LoopbackListener::~LoopbackListener() { ::closesocket(Sock(handle_)); }

SocketStatus LoopbackListener::Accept(int waitMs, std::unique_ptr<LoopbackConnection>& connection) {
  const auto deadline = After(waitMs);
  for (;;) {
    const SocketStatus ready = WaitFor(Sock(handle_), false, deadline);
    if (ready != SocketStatus::Done) return ready;
    // The accepted socket is non-blocking like the listener; its reads and writes wait in select.
    const SOCKET accepted = ::accept(Sock(handle_), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
      connection = std::make_unique<LoopbackConnection>(static_cast<std::intptr_t>(accepted));
      return SocketStatus::Done;
    }
    const int error = ::WSAGetLastError();
    // Would-block, a connection reset before it was taken, or an interrupt sends the loop back to
    // waiting until the deadline; any other error fails.
    if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEINTR) return SocketStatus::Failed;
  }
}

SocketStatus LoopbackListener::WaitAny(bool accepting, std::span<LoopbackConnection* const> connections,
                                       int waitMs, std::vector<bool>& readable, bool& acceptable) {
  // WSAPoll, not select: an fd_set holds only 64 sockets.
  std::vector<WSAPOLLFD> entries;
  entries.reserve(connections.size() + 1);
  for (const LoopbackConnection* connection : connections) {
    entries.push_back({Sock(connection->handle_), POLLRDNORM, 0});
  }
  // The listener goes last, so entries.back() is the listener only when accepting.
  if (accepting) entries.push_back({Sock(handle_), POLLRDNORM, 0});
  const int ready = ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), waitMs < 0 ? 0 : waitMs);
  if (ready == SOCKET_ERROR) return SocketStatus::Failed;
  if (ready == 0) return SocketStatus::TimedOut;
  // readable and acceptable are written only when Done is returned; after a failure or time-out
  // they keep their old contents.
  readable.assign(connections.size(), false);
  // Any revents, including error or hang-up flags, marks a connection readable, so its next Read
  // reveals the end or the failure.
  for (std::size_t i = 0; i < connections.size(); ++i) readable[i] = entries[i].revents != 0;
  // A listener that broke is found by the accept that follows.
  acceptable = accepting && entries.back().revents != 0;
  return SocketStatus::Done;
}

}  // namespace TalvoCli::Platform
