#include "platform/user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/data_folder.h"
#include "platform/posix/folders.h"

namespace TalvoCli::Platform {
namespace {

// The data folder rather than $XDG_RUNTIME_DIR: that one is missing outside a desktop login
// (cron, ssh without a session manager), and the lock then follows the login it guards.
constexpr std::string_view LockFile = "terminal.lock";

// flock has no time-out; trying every 10 ms keeps the wait within a few ms of its bound.
constexpr std::chrono::milliseconds PollStep{10};

bool Denied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

struct UserLock::Impl {
  int fd = -1;
  std::string failure;

  LockStatus Fail(const char* call, int error) {
    failure = std::string(call) + ": " + std::strerror(error);
    return Denied(error) ? LockStatus::AccessDenied : LockStatus::Failed;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

UserLock::UserLock() : impl_(std::make_unique<Impl>()) {}
UserLock::~UserLock() { Release(); }

LockStatus UserLock::Acquire(std::string_view sid, std::chrono::milliseconds wait) {
  Release();
  if (sid.empty()) return LockStatus::NoIdentity;
  const std::optional<std::string> folder = DataFolder();
  if (!folder) {
    impl_->failure = "no data folder (HOME is not set)";
    return LockStatus::Failed;
  }
  if (const int error = Folders::MakePrivate(*folder); error != 0) {
    return impl_->Fail("mkdir", error);
  }
  // Close-on-exec: a shell or browser started while the lock is held must not inherit the
  // descriptor, or the lock would outlive this process. The file is never deleted: a copy
  // waiting on the old inode would then lock a different file from the next one.
  const std::string path = JoinPath(*folder, LockFile);
  impl_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl_->fd < 0) return impl_->Fail("open", errno);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The kernel drops a dead holder's lock with its last descriptor: that is the takeover.
    if (::flock(impl_->fd, LOCK_EX | LOCK_NB) == 0) return LockStatus::Acquired;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      const LockStatus status = impl_->Fail("flock", error);
      impl_->Close();
      return status;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      impl_->Close();
      return LockStatus::TimedOut;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, PollStep));
  }
}

LockStatus UserLock::Release() {
  if (impl_->fd < 0) return LockStatus::Released;
  LockStatus status = LockStatus::Released;
  if (::flock(impl_->fd, LOCK_UN) != 0) status = impl_->Fail("flock", errno);
  impl_->Close();  // closing the last descriptor releases it in any case
  return status;
}

const std::string& UserLock::Failure() const { return impl_->failure; }

bool IsAccessDenied(const std::error_code& code) {
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

}  // namespace TalvoCli::Platform
