/*
 * Runs a program under forkpty and keeps everything read from the master side, minus carriage
 * returns, in shown_. Expect searches shown_ starting from the end of the previous match, and
 * reads more until the text appears or the deadline passes. Wait polls for the exit while still
 * draining output, then drains what is left. Type writes to the master, which the terminal hands
 * to the child as typed input. The destructor kills and reaps a child that Wait has not seen end.
 */
#include "pty_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace TalvoE2e {

PtyChild::PtyChild(const std::vector<std::string>& argv, std::vector<std::string> environment,
                   unsigned short columns, unsigned short rows) {
  // Everything the child needs is made before the fork: after it, only exec may follow.
  std::vector<std::string> args = argv;
  // argp and envp point into args and environment, so both must live until execve; `environment`
  // is taken by value and argv is copied so that data() gives writable buffers.
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  // execve does no PATH search, so argv[0] must be a path; exit code 127 reports that it could not
  // be run.
  if (pid_ == 0) {
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
}

PtyChild::~PtyChild() {
  // exited_ is set only by Wait, after waitpid has reaped the child.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyChild::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot type into the terminal");
    done += static_cast<std::size_t>(n);
  }
}

bool PtyChild::ReadSome(int timeoutMs) {
  pollfd fd{master_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, timeoutMs);
  // A timeout returns true, so Expect keeps trying until its deadline; a poll failure returns
  // false and ends the Expect.
  if (ready <= 0) return ready == 0;  // nothing yet is no failure
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return n < 0 && errno == EINTR;  // EIO: the program's side is closed
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] != '\r') shown_.push_back(buffer[i]);
  }
  return true;
}

bool PtyChild::Expect(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t at = shown_.find(text, expectFrom_);
    if (at != std::string::npos) {
      // The next Expect searches only after this match, so text printed twice needs two Expects to
      // find it twice.
      expectFrom_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
  }
}

int PtyChild::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Reading while waiting keeps a child that prints a lot from blocking on a full terminal
    // buffer before it can exit.
    ReadSome(10);
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
  }
  exited_ = true;
  // What the program wrote just before it ended is still to be read.
  for (pollfd fd{master_, POLLIN, 0}; ::poll(&fd, 1, 50) > 0 && ReadSome(0);) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace TalvoE2e
