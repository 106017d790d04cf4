#pragma once
// The console's interrupt (Ctrl-C) and the event it sets.
#include <chrono>

namespace TalvoCli::Platform {

/// A manual-reset event: once set it stays set until reset. Set may be called from an
/// interrupt handler (a signal handler on POSIX, the console's handler thread on Windows);
/// Reset and Wait belong to one thread.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void Set() noexcept;
  void Reset() noexcept;
  bool IsSet() const noexcept;
  /// Waits until the event is set or `limit` has passed; true when it is set.
  bool Wait(std::chrono::milliseconds limit) noexcept;

 private:
  struct Impl;
  Impl* impl_;
};

/// From now until the process ends, each interrupt (Ctrl-C) sets `event` and is otherwise
/// ignored: the process goes on. Any other console event keeps its ordinary effect. The
/// event must live until the process ends.
void InstallInterruptHandler(StopEvent& event);

}  // namespace TalvoCli::Platform
