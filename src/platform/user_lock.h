#pragma once
// A lock shared by every copy of the program that one user runs on the machine. Windows: the
// named mutex "Global\Ostrelle.Terminal.<SID>.Ostrelle Talvo terminal". POSIX: flock on the
// file "terminal.lock" in the data folder, beside the login it guards.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace TalvoCli::Platform {

enum class LockStatus {
  Acquired,      // held now, possibly taken over from a holder that ended without releasing
  Released,      // given back (Release only)
  TimedOut,      // another holder kept it for the whole wait
  AccessDenied,  // the lock exists but refuses this user
  NoIdentity,    // no SID text to name it by; nothing was opened
  Failed,        // any other failure; Failure() says what
};

/// One attempt to hold the lock. Ownership belongs to the thread that acquired it: the same
/// thread must release it. Destroying a held lock releases it.
class UserLock {
 public:
  UserLock();
  ~UserLock();
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;

  /// Creates or opens the lock of the user with SID text `sid` and waits at most `wait` for
  /// it. On anything but Acquired the lock is closed again.
  LockStatus Acquire(std::string_view sid, std::chrono::milliseconds wait);

  /// Releases the held lock and closes it: Released, AccessDenied or Failed; closed whatever
  /// the result. Released when nothing is held.
  LockStatus Release();

  /// The platform call that failed and its error number, after Failed.
  const std::string& Failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// True when the error is the platform's access denied (EACCES or EPERM on POSIX,
/// ERROR_ACCESS_DENIED from the system category on Windows).
bool IsAccessDenied(const std::error_code& code);

}  // namespace TalvoCli::Platform
