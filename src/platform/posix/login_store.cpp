#include "platform/login_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/data_folder.h"
#include "platform/posix/folders.h"

namespace TalvoCli::Platform {
namespace {

constexpr std::string_view LoginFile = "terminal.login";

std::optional<std::string> LoginPath() {
  const std::optional<std::string> folder = DataFolder();
  if (!folder) return std::nullopt;
  return JoinPath(*folder, LoginFile);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The new login goes to a private temporary file beside the old one, reaches the disk, and
// only then replaces it by rename: a crash or a full disk leaves the old login whole.
bool ReplaceLoginFile(const std::string& folder, const std::string& path, std::string_view bytes) {
  std::string temp = JoinPath(folder, ".terminal.login.XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  Folders::Sync(folder);
  return true;
}

}  // namespace

bool WriteLogin(std::string_view bytes) {
  const std::optional<std::string> folder = DataFolder();
  if (!folder || Folders::MakePrivate(*folder) != 0) return false;
  return ReplaceLoginFile(*folder, JoinPath(*folder, LoginFile), bytes);
}

std::optional<std::string> ReadLogin() {
  const std::optional<std::string> path = LoginPath();
  if (!path) return std::nullopt;
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

bool DeleteLogin(std::string_view target, std::uint32_t type, std::uint32_t flags) {
  // The store holds one entry; any other target or type names nothing, and no flags exist.
  if (target != LoginTarget || type != LoginType || flags != 0) return false;
  const std::optional<std::string> path = LoginPath();
  return path && ::unlink(path->c_str()) == 0;
}

}  // namespace TalvoCli::Platform
