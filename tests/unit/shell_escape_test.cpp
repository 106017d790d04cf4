// The session's helpers that start other programs: the command shell and the browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

#include "recording_out.h"
#include "shell/messages.h"
#include "shell/repl.h"

namespace TalvoCli {
namespace {

namespace fs = std::filesystem;
using Testing::Line;
using Testing::RecordingOut;

// Sets an environment variable (or removes it, with none) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Put(value);
  }
  ~ScopedEnv() { Put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Put(const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

class ShellEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages::SetLang(std::string("en"));
    dir_ = fs::temp_directory_path() / ("talvo-shell-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path File(const char* name) const { return dir_ / name; }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A command both shells run alike: writes "hi" and the shell's line end into the file.
  std::string EchoInto(const fs::path& path) const { return "echo hi> \"" + path.string() + "\""; }

 private:
  fs::path dir_;
};

TEST_F(ShellEscape, RunsTheCommandUnchangedAndWaitsForIt) {
  RecordingOut out;
  const fs::path file = File("out.txt");
  Program::Shell(EchoInto(file));
  // Waited for: the file is complete as soon as Shell returns.
  EXPECT_EQ("hi", Read(file).substr(0, 2));
  EXPECT_EQ("", out.Stderr());
}

TEST_F(ShellEscape, ShellThatCannotStartIsReported) {
#ifdef _WIN32
  ScopedEnv shell("ComSpec", "C:\\no\\such\\folder\\shell.exe");
#else
  ScopedEnv shell("SHELL", "/no/such/folder/sh");
#endif
  RecordingOut out;
  Program::Shell("echo never");
  EXPECT_EQ(Line("The shell could not start."), out.Stderr());
}

TEST_F(ShellEscape, ConfiguredShellThatIsNotAnAbsolutePathGivesTheSystemShell) {
#ifdef _WIN32
  const char* name = "ComSpec";
  const char* values[] = {"cmd.exe", "  ", "C:cmd.exe", "system32\\cmd.exe"};
#else
  const char* name = "SHELL";
  const char* values[] = {"sh", "", "bin/sh", "./no-such-shell"};
#endif
  for (const char* value : values) {
    ScopedEnv shell(name, std::string(value));
    RecordingOut out;
    const fs::path file = File("fallback.txt");
    fs::remove(file);
    Program::Shell(EchoInto(file));
    EXPECT_EQ("hi", Read(file).substr(0, 2)) << value;
    EXPECT_EQ("", out.Stderr()) << value;
  }
}

#ifndef _WIN32
TEST_F(ShellEscape, ChildGetsOrdinaryBrokenPipeHandling) {
  // The program ignores SIGPIPE for itself; a command in the shell must not inherit that,
  // or a producer piped into head complains about the broken pipe (or never stops).
  ScopedEnv shell("SHELL", std::string("/bin/sh"));
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  std::signal(SIGPIPE, SIG_IGN);
  RecordingOut out;
  const fs::path errors = File("errors.txt");
  Program::Shell("{ yes | head -n 1 > /dev/null; } 2> \"" + errors.string() + "\"");
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ("", Read(errors));
}

TEST_F(ShellEscape, BrowserNeedsADesktop) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  RecordingOut out;
  EXPECT_FALSE(Program::OpenInBrowser("https://talvo.example/Talvo/"));
  EXPECT_EQ("", out.Stdout() + out.Stderr());
}

TEST_F(ShellEscape, BrowserIsTheDesktopOpenerWithTheAddressAsItIs) {
  // A stand-in opener on PATH records the address it was given.
  const fs::path opener = File("xdg-open");
  const fs::path seen = File("seen.txt");
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << seen.string() << ".part\"\n"
           << "mv \"" << seen.string() << ".part\" \"" << seen.string() << "\"\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  const std::string address = "https://talvo.example/Talvo/?course=a%20b&tab=cours; echo no";
  ScopedEnv path("PATH", File("").string() + ":/usr/bin:/bin");
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::string("wayland-0"));
  RecordingOut out;
  EXPECT_TRUE(Program::OpenInBrowser(address));
  // Not waited for: the opener finishes on its own.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(address, Read(seen));
  EXPECT_EQ("", out.Stdout() + out.Stderr());
}

TEST_F(ShellEscape, BrowserWithoutAnOpenerIsAFailure) {
  ScopedEnv path("PATH", File("").string());
  ScopedEnv display("DISPLAY", std::string(":0"));
  EXPECT_FALSE(Program::OpenInBrowser("https://talvo.example/Talvo/"));
}
#endif

}  // namespace
}  // namespace TalvoCli
