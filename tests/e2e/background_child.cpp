/*
 * Runs a child process with its standard output and error on pipes, so a test can read the output
 * line by line while the child runs and collect all of it when the child ends. The constructor
 * starts the child and keeps only the read ends. WaitForLineWhere splits standard output into
 * lines through pending_ and moves each line it scans into outcome_.out. Finish drains both pipes,
 * appends any unfinished line, reaps the child and sets the exit code. The destructor kills and
 * reaps a child that Finish has not reaped.
 */
#include "background_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TalvoE2e {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0, so a passed deadline gives poll no wait and callers can read 0 as time up.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is there on `fd` into `into`; false at its end (the descriptor is then closed).
bool Drain(int& fd, std::string& into) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // Only EINTR counts as a retry; a zero read (end of file) or any other error closes the
  // descriptor and sets it to -1, which the loops treat as a finished stream.
  if (got < 0 && errno == EINTR) return true;
  ::close(fd);
  fd = -1;
  return false;
}

}  // namespace

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv,
                                 const Environment& environment) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe");
  }
  try {
    // The parent then closes its own write ends, or the pipes would never reach end of file.
    pid_ = Spawn(argv, environment, -1, out[1], err[1]);
  } catch (...) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    throw;
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

BackgroundChild::~BackgroundChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool BackgroundChild::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  return WaitForLineWhere([&](const std::string& got) { return got == line; }, limit).has_value();
}

std::optional<std::string> BackgroundChild::WaitForLineStartingWith(const std::string& prefix,
                                                                    std::chrono::milliseconds limit) {
  return WaitForLineWhere([&](const std::string& got) { return got.starts_with(prefix); }, limit);
}

std::optional<std::string> BackgroundChild::WaitForLineWhere(
    const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Buffered lines are checked before polling again, and every scanned line, matched or not,
    // goes into outcome_.out with its line end; "port 5\r\n" is compared as "port 5".
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string got = pending_.substr(0, end);
      if (!got.empty() && got.back() == '\r') got.pop_back();
      outcome_.out.append(pending_, 0, end + 1);
      pending_.erase(0, end + 1);
      if (wanted(got)) return got;
    }
    // Once standard output has ended no line can come, even while standard error is still open.
    if (out_ < 0) return std::nullopt;
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return std::nullopt;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // A timeout or interruption loops back so the deadline is checked again.
    if (::poll(fds, err_ >= 0 ? 2 : 1, left) <= 0) continue;
    if (fds[0].revents != 0) Drain(out_, pending_);
    if (err_ >= 0 && fds[1].revents != 0) Drain(err_, outcome_.err);
  }
}

Outcome BackgroundChild::Finish(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out_ >= 0 || err_ >= 0) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      outcome_.timedOut = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // poll ignores entries whose descriptor is -1, so a stream already closed may stay in the
    // array.
    if (::poll(fds, 2, left) <= 0) continue;
    if (out_ >= 0 && fds[0].revents != 0) Drain(out_, pending_);
    if (err_ >= 0 && fds[1].revents != 0) Drain(err_, outcome_.err);
  }
  // Output after the last line end is kept as well.
  outcome_.out += pending_;
  pending_.clear();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // After a timeout or a death by signal, the code is not set here.
  if (!outcome_.timedOut && WIFEXITED(status)) outcome_.code = WEXITSTATUS(status);
  return outcome_;
}

}  // namespace TalvoE2e
