#include "platform/stdin.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace TalvoCli::Platform {

std::optional<std::string> ReadInput() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;  // Ctrl-C while reading: not the end of input
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input left non-blocking by whoever started us: wait for it instead.
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      ::poll(&fd, 1, -1);
      continue;
    }
    return std::nullopt;  // closed or unreadable: nothing more will come
  }
}

}  // namespace TalvoCli::Platform
