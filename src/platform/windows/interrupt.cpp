/*
 * Wraps a Win32 manual-reset event as a StopEvent and routes Ctrl-C from the console to one such
 * event. InstallInterruptHandler stores the event in an atomic pointer that the console's handler
 * thread reads, so the event must outlive the installed handler.
 */
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace TalvoCli::Platform {

struct StopEvent::Impl {
  HANDLE event = nullptr;
};

// Unnamed, manual reset, initially unset.
StopEvent::StopEvent() : impl_(new Impl{::CreateEventW(nullptr, TRUE, FALSE, nullptr)}) {}

StopEvent::~StopEvent() {
  if (impl_->event != nullptr) ::CloseHandle(impl_->event);
  delete impl_;
}

void StopEvent::Set() noexcept { ::SetEvent(impl_->event); }

void StopEvent::Reset() noexcept { ::ResetEvent(impl_->event); }

bool StopEvent::IsSet() const noexcept {
  return ::WaitForSingleObject(impl_->event, 0) == WAIT_OBJECT_0;
}

bool StopEvent::Wait(std::chrono::milliseconds limit) noexcept {
  const auto ms = limit.count() < 0 ? 0 : limit.count();
  // A negative limit becomes an immediate poll; a limit of INFINITE ms or more is capped one below
  // it, so the wait stays finite.
  const DWORD timeout = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  return ::WaitForSingleObject(impl_->event, timeout) == WAIT_OBJECT_0;
}

namespace {

std::atomic<StopEvent*> target{nullptr};

// Runs on a thread the console starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;  // Ctrl-Break, closing the window: as usual
  if (StopEvent* event = target.load()) event->Set();
  // TRUE marks Ctrl-C as handled, so the process is not ended by default.
  return TRUE;
}

}  // namespace

void InstallInterruptHandler(StopEvent& event) {
  target.store(&event);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace TalvoCli::Platform
