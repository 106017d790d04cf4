#pragma once
// The fake desktop application's side of the channel: POSIX, a Unix stream socket in
// $XDG_RUNTIME_DIR; Windows, a named pipe whose security descriptor names its owner.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace TalvoFakeApp {

/// One accepted client. Blocking; destroying it closes it once the client has read what was
/// written (or gone).
class Connection {
 public:
  virtual ~Connection() = default;
  /// Reads exactly `size` bytes; false when the client ends (or fails) first.
  virtual bool Read(void* buffer, std::size_t size) = 0;
  virtual bool Write(const void* bytes, std::size_t size) = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  /// Waits for the next client; null when accepting fails.
  virtual std::unique_ptr<Connection> Accept() = 0;
};

struct EndpointOptions {
  std::string name;                    // "OstrelleTalvo-<SID>"
  std::optional<std::string> owner;    // Windows: the pipe's owner SID (default: this user)
  std::optional<unsigned> listenAsUid; // POSIX, as root: serve as this user
};

/// Starts serving; null with `error` set when it cannot.
std::unique_ptr<Endpoint> Listen(const EndpointOptions& options, std::string& error);

}  // namespace TalvoFakeApp
