/*
 * Keeps the user's stored login in the platform's login store and makes every change under a
 * per-user lock keyed by the current user's SID. Save and Load pass the text through Utf::Sanitize
 * on the way in and out. CoordinateRun reads the SID through a reader that tests can replace,
 * takes the lock with the current wait, runs the operation, releases the lock and only then
 * reports failures. The wait and the SID reader are process-wide state changed by the two setters.
 */
#include "service/keyring.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/identity.h"
#include "platform/login_store.h"
#include "platform/user_lock.h"
#include "service/api_error.h"
#include "text/utf.h"

namespace TalvoCli::Keyring {
namespace {

// The header's target and type must equal the platform's, so a mismatch stops the build instead of
// reaching another entry.
static_assert(Target == Platform::LoginTarget && GenericType == Platform::LoginType);

// Kept as a plain count in an atomic, so SetLockWait can change it while CoordinateRun reads it on
// another thread.
std::atomic<std::chrono::milliseconds::rep> waitMs{LockWait.count()};

std::mutex readerMutex;
std::function<std::optional<std::string>()> sidReader;

std::optional<std::string> ReadSid() {
  // Copied under the mutex and called outside it, so a slow reader never holds readerMutex and a
  // concurrent SetSidReader cannot swap it mid-call.
  std::function<std::optional<std::string>()> reader;
  {
    std::lock_guard guard(readerMutex);
    reader = sidReader;
  }
  return reader ? reader() : Win32::CurrentSid();
}

// Volatile writes, so that the compiler cannot drop them as stores to memory about to die.
void Wipe(std::string& bytes) {
  volatile char* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

ApiError Unavailable() { return ApiError("unavailable", 0, std::nullopt); }

bool IsAccessDenied(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    return Platform::IsAccessDenied(error.code());
  } catch (...) {
    return false;
  }
}

}  // namespace

void Save(const std::string& login) {
  std::string bytes = Utf::Sanitize(login);
  const bool written = Platform::WriteLogin(bytes);
  // Wiped before the result is checked, so the copy is cleared when the store refuses it too.
  Wipe(bytes);
  if (!written) throw std::runtime_error("keyring");
}

std::optional<std::string> Load() {
  std::optional<std::string> bytes = Platform::ReadLogin();
  // Only another program can leave an empty entry; it means no login, as a missing one does.
  if (!bytes || bytes->empty()) return std::nullopt;
  return Utf::Sanitize(*bytes);
}

bool CredDelete(std::string_view target, std::uint32_t type, std::uint32_t flags) {
  return Platform::DeleteLogin(target, type, flags);
}

void CoordinateRun(const std::function<void()>& operation) {
  const std::optional<std::string> sid = ReadSid();
  if (!sid || sid->empty()) throw Unavailable();

  Platform::UserLock lock;
  switch (lock.Acquire(*sid, std::chrono::milliseconds(waitMs.load()))) {
    case Platform::LockStatus::Acquired:
      break;
    case Platform::LockStatus::TimedOut:
    case Platform::LockStatus::AccessDenied:
    case Platform::LockStatus::NoIdentity:
      throw Unavailable();
    default:
      throw std::runtime_error("lock: " + lock.Failure());
  }

  std::exception_ptr failure;
  try {
    operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // Released before any failure travels on, so that the caller never sees the lock held.
  const Platform::LockStatus released = lock.Release();
  if (failure) {
    if (IsAccessDenied(failure)) throw Unavailable();
    std::rethrow_exception(failure);
  }
  // Reached only when the operation succeeded: its effects stand, yet a failed release still
  // throws.
  if (released == Platform::LockStatus::AccessDenied) throw Unavailable();
  if (released != Platform::LockStatus::Released) {
    throw std::runtime_error("lock: " + lock.Failure());
  }
}

void SetLockWait(std::chrono::milliseconds wait) { waitMs.store(wait.count()); }

void SetSidReader(std::function<std::optional<std::string>()> reader) {
  std::lock_guard guard(readerMutex);
  sidReader = std::move(reader);
}

}  // namespace TalvoCli::Keyring
