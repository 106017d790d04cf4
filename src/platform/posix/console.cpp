#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace TalvoCli::Platform {

void RestrictLibrarySearch() {}

// Linux terminals take UTF-8 as they are.
bool SwitchConsoleToUtf8() { return true; }

bool Write(Stream stream, std::string_view utf8) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A stream the parent left non-blocking: wait until the reader catches up.
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      return errno == EPIPE;
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view LineEnd() { return "\n"; }

}  // namespace TalvoCli::Platform
