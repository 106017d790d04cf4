#pragma once
// Folder helpers shared by the POSIX login store and user lock; these keep the errno, which
// the lock needs to tell a refusal from other failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace TalvoCli::Platform::Folders {

/// Creates `path` and its missing parents, each private to the user (0700, as the XDG rules
/// ask of a base folder they make). 0, or the errno of the first failure.
inline int MakePrivate(const std::string& path) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

/// Makes a rename in `folder` durable; a failure is not reported: the rename itself stands.
inline void Sync(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace TalvoCli::Platform::Folders
