#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace TalvoCli::Platform {
namespace {

// Spawn attributes that give the child the signal state a freshly started program expects:
// our SIGPIPE is ignored (talvo tree | head), which a child would otherwise inherit.
class ChildSignals {
 public:
  explicit ChildSignals(short extraFlags = 0) {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
  }
  ~ChildSignals() { posix_spawnattr_destroy(&attr_); }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::string UserShell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && shell[0] == '/') return shell;
  return "/bin/sh";
}

bool HasDisplay(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool RunShell(std::string_view command) {
  std::string shell = UserShell();
  std::string dashC = "-c";
  std::string text(command);
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  ChildSignals signals;
  pid_t pid = 0;
  if (::posix_spawn(&pid, shell.c_str(), nullptr, signals.get(), argv, environ) != 0) return false;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

bool OpenWithDefaultHandler(std::string_view address) noexcept {
  try {
    if (!HasDisplay("DISPLAY") && !HasDisplay("WAYLAND_DISPLAY")) return false;
    std::string program = "xdg-open";
    std::string text(address);
    char* argv[] = {program.data(), text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Its own session: a Ctrl-C at this terminal must not reach the browser it starts.
    ChildSignals signals(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, signals.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Never waited for here; a thread collects it so that it leaves no zombie behind.
    try {
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread: a zombie until the process ends, but the request was made.
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::string QuoteWord(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace TalvoCli::Platform
