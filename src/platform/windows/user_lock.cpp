#include "platform/user_lock.h"

#include <windows.h>

#include <string>

#include "platform/login_store.h"
#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  const std::u16string wide = Utf::ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

DWORD Milliseconds(std::chrono::milliseconds wait) {
  // INFINITE is 0xFFFFFFFF: a long wait must stay bounded.
  if (wait.count() <= 0) return 0;
  if (wait.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(wait.count());
}

}  // namespace

struct UserLock::Impl {
  HANDLE mutex = nullptr;
  bool held = false;
  std::string failure;

  LockStatus Fail(const char* call, DWORD error) {
    failure = std::string(call) + ": error " + std::to_string(error);
    return error == ERROR_ACCESS_DENIED ? LockStatus::AccessDenied : LockStatus::Failed;
  }
  void Close() {
    if (mutex != nullptr) ::CloseHandle(mutex);
    mutex = nullptr;
    held = false;
  }
};

UserLock::UserLock() : impl_(std::make_unique<Impl>()) {}
UserLock::~UserLock() { Release(); }

LockStatus UserLock::Acquire(std::string_view sid, std::chrono::milliseconds wait) {
  Release();
  if (sid.empty()) return LockStatus::NoIdentity;
  // Global\: one name for all of the user's logons on the machine; the SID keeps other
  // users' copies apart.
  std::string name = "Global\\Ostrelle.Terminal.";
  name.append(sid).append(".").append(LoginTarget);
  impl_->mutex = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
  if (impl_->mutex == nullptr) return impl_->Fail("CreateMutexW", ::GetLastError());

  switch (::WaitForSingleObject(impl_->mutex, Milliseconds(wait))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without releasing: ours now
      impl_->held = true;
      return LockStatus::Acquired;
    case WAIT_TIMEOUT:
      impl_->Close();
      return LockStatus::TimedOut;
    default: {
      const LockStatus status = impl_->Fail("WaitForSingleObject", ::GetLastError());
      impl_->Close();
      return status;
    }
  }
}

LockStatus UserLock::Release() {
  LockStatus status = LockStatus::Released;
  if (impl_->held && !::ReleaseMutex(impl_->mutex)) {
    status = impl_->Fail("ReleaseMutex", ::GetLastError());
  }
  impl_->Close();
  return status;
}

const std::string& UserLock::Failure() const { return impl_->failure; }

bool IsAccessDenied(const std::error_code& code) {
  // System-category values are Windows error numbers here; matching them against errc could
  // read ERROR_INVALID_DATA (13) as EACCES.
  if (code.category() == std::system_category()) return code.value() == ERROR_ACCESS_DENIED;
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

}  // namespace TalvoCli::Platform
