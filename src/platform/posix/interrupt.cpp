#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace TalvoCli::Platform {

// The flag is the event; the self-pipe only wakes a poll, since a signal handler may call
// neither a condition variable nor a mutex.
struct StopEvent::Impl {
  std::atomic<bool> set{false};
  int readEnd = -1;
  int writeEnd = -1;
};

StopEvent::StopEvent() : impl_(new Impl) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    impl_->readEnd = ends[0];
    impl_->writeEnd = ends[1];
  }
}

StopEvent::~StopEvent() {
  if (impl_->readEnd >= 0) ::close(impl_->readEnd);
  if (impl_->writeEnd >= 0) ::close(impl_->writeEnd);
  delete impl_;
}

void StopEvent::Set() noexcept {
  const int saved = errno;  // a signal handler must leave errno as it found it
  impl_->set.store(true);
  if (impl_->writeEnd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored =
        ::write(impl_->writeEnd, &byte, 1);  // full: already awake
  }
  errno = saved;
}

namespace {
void Drain(int fd) {
  char bytes[64];
  while (fd >= 0 && ::read(fd, bytes, sizeof bytes) > 0) {
  }
}
}  // namespace

void StopEvent::Reset() noexcept {
  // Flag first: a Set between the two steps then leaves the flag on, which is what counts.
  impl_->set.store(false);
  Drain(impl_->readEnd);
}

bool StopEvent::IsSet() const noexcept { return impl_->set.load(); }

bool StopEvent::Wait(std::chrono::milliseconds limit) noexcept {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (impl_->set.load()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int timeout = static_cast<int>(left.count() > 60000 ? 60000 : left.count());
    if (impl_->readEnd < 0) {
      ::usleep(static_cast<useconds_t>((timeout < 10 ? timeout : 10) * 1000));
      continue;
    }
    pollfd fd{impl_->readEnd, POLLIN, 0};
    const int n = ::poll(&fd, 1, timeout);
    // A wake-up left over from before a Reset would keep the pipe readable: empty it.
    if (n > 0 && !impl_->set.load()) Drain(impl_->readEnd);
  }
}

namespace {

std::atomic<StopEvent*> target{nullptr};

void OnInterrupt(int) {
  if (StopEvent* event = target.load()) event->Set();
}

}  // namespace

void InstallInterruptHandler(StopEvent& event) {
  target.store(&event);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a Ctrl-C must not turn into a failed write or read elsewhere.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace TalvoCli::Platform
