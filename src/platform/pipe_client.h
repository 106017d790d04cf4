#pragma once
// The client end of a local, per-user endpoint served by another process: Windows, the named
// pipe "\\.\pipe\<name>"; POSIX, the Unix stream socket "$XDG_RUNTIME_DIR/<name>". Every read
// and write waits at most until a deadline and runs on the calling thread, so a connection is
// never used by two threads and never outlives its handle.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

using Deadline = std::chrono::steady_clock::time_point;

struct PipeRead {
  enum Status {
    Data,      // `count` bytes (at least one) were read
    Ended,     // the other end closed the connection
    TimedOut,  // nothing came before the deadline; the read was cancelled
    Failed,    // any other failure
  };
  Status status = Failed;
  std::size_t count = 0;
};

/// One open connection; destroying it closes it.
class PipeClient {
 public:
  virtual ~PipeClient() = default;

  /// Reads at least one and at most buffer.size() (> 0) bytes, waiting until `deadline`.
  virtual PipeRead Read(std::span<std::uint8_t> buffer, Deadline deadline) = 0;

  /// Hands all of `bytes` to the other end (nothing stays buffered in this process), waiting
  /// at most until `deadline`; false when that fails or the deadline passes.
  virtual bool Write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;

  /// SID text of who created the endpoint: Windows, the owner recorded on the pipe object;
  /// POSIX, the owner of the socket file. None when it cannot be told.
  virtual std::optional<std::string> OwnerSid() = 0;

  /// SID text of the user running the process that serves the endpoint: Windows, the token
  /// user of the process GetNamedPipeServerProcessId names; POSIX, the peer's SO_PEERCRED
  /// uid. None when it cannot be told.
  virtual std::optional<std::string> ServerSid() = 0;
};

/// Connects to the endpoint `name`, trying again while it is missing or has no free instance
/// until `wait` has passed. None when no connection was made (POSIX: also when
/// XDG_RUNTIME_DIR is unset or not an absolute path, or the path is too long for a socket).
std::unique_ptr<PipeClient> ConnectPipe(std::string_view name, std::chrono::milliseconds wait);

}  // namespace TalvoCli::Platform
