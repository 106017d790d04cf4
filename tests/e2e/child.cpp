/*
 * Starts a program as a child process with its standard streams on pipes, feeds it its input and
 * collects what it prints, all within a time limit. Run makes three Pipe objects and hands their
 * child ends to Spawn. Spawn builds argv and an environment, which ChildEnvironment merges from
 * this process's own, and starts the program with posix_spawnp. Run then polls the two read ends
 * and the write end in one loop, so a child blocked on a full output pipe never waits on a parent
 * blocked writing input. Once both outputs close or the deadline passes, Run reaps the child and
 * keeps its exit code.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace TalvoE2e {
namespace {

// Owns both ends of a pipe. O_CLOEXEC keeps every end out of the child except the three that Spawn
// dup2's onto 0, 1 and 2, because dup2 clears the flag on its target.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // Marks the end -1, so the destructor and poll skip it and a second Close does nothing.
  void Close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

std::vector<std::string> ChildEnvironment(const Environment& environment) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : environment) {
      // The match includes the '=' so a name is never taken for a prefix: PATH replaces
      // "PATH=/bin" but leaves "PATHEXT=x" alone.
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) entries.push_back(entry);
  }
  // Overrides come after the inherited entries, and each pair is added, so a name given twice
  // appears twice.
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

int Spawn(const std::vector<std::string>& argv, const Environment& environment, int in, int out,
          int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> entries = ChildEnvironment(environment);
  std::vector<char*> envp;
  // These pointers point into entries, which must stay alive until posix_spawnp has returned.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, so rc goes to strerror.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

Outcome Run(const std::vector<std::string>& argv, const std::string& input,
            std::chrono::milliseconds limit, const Environment& environment) {
  Pipe in, out, err;
  const pid_t pid = Spawn(argv, environment, in.fd[0], out.fd[1], err.fd[1]);
  // The parent drops its copies of the child's ends; without this, out and err would never reach
  // end of file, because the parent would still hold a writer.
  in.Close(0);
  out.Close(1);
  err.Close(1);

  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // With no input, stdin closes at once, the child sees end of input, and poll skips that entry
  // because its fd is -1.
  if (input.empty()) in.Close(1);

  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out : err).Close(0);
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write, or the last byte written, closes stdin, and that close is how the child
      // sees the end of its input.
      if (put < 0 || written == input.size()) in.Close(1);
    }
  }
  int status = 0;
  for (;;) {
    // After a kill the wait blocks. Otherwise it checks with WNOHANG every 2 ms until the
    // deadline, then kills and waits.
    const pid_t done = ::waitpid(pid, &status, outcome.timedOut ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
      outcome.timedOut = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    if (done == 0) ::usleep(2000);
  }
  // code stays -1 when the child timed out or did not exit normally.
  if (!outcome.timedOut && WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace TalvoE2e
