/*
 * Starts a program with standard output and error going to unlinked temporary files and standard
 * input on a pipe, then polls every 10 ms until it ends or the limit passes. The first time the
 * output file ends in a newline, the child's VmHWM is read from /proc and the pipe's write end is
 * closed. Reading first and closing second means the peak is taken while the child is still alive,
 * blocked waiting for the end of its input. Both files are read back only after the child has been
 * reaped.
 */
#include "peak_memory_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace TalvoE2e {
namespace {

// The file is unlinked as soon as it is made, so it vanishes with its descriptor; O_CLOEXEC keeps
// it out of the child except through the dup2 actions, which clear that flag on descriptors 1 and
// 2.
struct TempFile {
  int fd = -1;
  TempFile() {
    char name[] = "/tmp/talvo-measured-XXXXXX";
    fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkostemp");
    ::unlink(name);
  }
  ~TempFile() { ::close(fd); }
  // pread is used because it leaves the file offset alone, and that offset is shared with the
  // child's standard output through the dup.
  bool EndsWithLine() const {
    struct stat info {};
    char last = 0;
    return ::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 &&
           last == '\n';
  }
  std::string Text() const {
    std::string text;
    char buffer[65536];
    ssize_t got;
    off_t at = 0;
    while ((got = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }
};

// The high-water mark of the process's own memory. Not wait4's ru_maxrss: a spawned child
// carries its parent's peak across exec, and this test process is large.
long HighWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // std::stol skips the spaces after "VmHWM:" and stops at " kB"; -1 comes back when no such
    // line is read, for example after the process has gone.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

MeasuredOutcome RunMeasured(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  TempFile out, err;
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (rc != 0) {
    ::close(input[1]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  MeasuredOutcome measured;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool released = false;
  // waitpid returns 0 while the child runs; it returns the pid once the child is reaped, and -1 on
  // error, and either ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Checked on every pass, so the peak is read at most once, at the first poll after the line
    // appears.
    if (!released && out.EndsWithLine()) {
      measured.peakKiB = HighWaterKiB(pid);
      ::close(input[1]);
      released = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      measured.outcome.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached when the child ended or was killed before printing a line, so the write end is still
  // open.
  if (!released) ::close(input[1]);
  // A timeout or a death by signal both give -1, even if the status says the child exited.
  measured.outcome.code = WIFEXITED(status) && !measured.outcome.timedOut ? WEXITSTATUS(status) : -1;
  measured.outcome.out = out.Text();
  measured.outcome.err = err.Text();
  return measured;
}

}  // namespace TalvoE2e
