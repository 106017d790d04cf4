#include "platform/identity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TalvoCli::Win32 {

NativeHandle CurrentProcess() { return static_cast<NativeHandle>(::getpid()); }

std::optional<std::string> TokenUser(NativeHandle process) {
  // The effective uid is what owns the files and sockets this process creates, so it is the
  // identity the other checks compare against.
  if (process == CurrentProcess()) return std::to_string(::geteuid());
  if (process <= 0 || process > 0x7FFFFFFF) return std::nullopt;
  return ProcessSid(static_cast<std::uint32_t>(process));
}

std::optional<std::string> ProcessSid(std::uint32_t processId) {
  if (processId == 0 || processId > 0x7FFFFFFF) return std::nullopt;
  // The kernel gives /proc/<pid> the process's effective uid (root for a process that made
  // itself non-dumpable, which then never passes as another user's).
  struct stat info {};
  const std::string path = "/proc/" + std::to_string(processId);
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(info.st_uid);
}

std::optional<std::string> OwnerSid(NativeHandle object) {
  if (object < 0 || object > 0x7FFFFFFF) return std::nullopt;
  const int fd = static_cast<int>(object);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  if (S_ISSOCK(info.st_mode)) {
    // A connected socket's descriptor belongs to whoever made it, this process included; the
    // owner that counts is the user at the other end.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
      return std::nullopt;
    }
    return std::to_string(peer.uid);
  }
  return std::to_string(info.st_uid);
}

}  // namespace TalvoCli::Win32
