#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

namespace TalvoCli::Platform {

void RestrictLibrarySearch() {}

// Linux terminals take UTF-8 as they are.
bool SwitchConsoleToUtf8() { return true; }

void Write(Stream stream, std::string_view utf8) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed pipe or full disk: nothing more can be shown
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view LineEnd() { return "\n"; }

}  // namespace TalvoCli::Platform
