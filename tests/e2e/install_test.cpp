// install and uninstall as the user runs them. Under Wine, talvo.exe (signed by the pinned
// test signer) installs itself in the prefix: the files, the uninstall entry, the PATH in
// HKCU\Environment, again ("already installed"), over an older installed copy that is
// running, and away again with the sign-out; the desktop application's entry makes it stand
// aside. The native build has no install place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_service.h"
#include "../test_files.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uninstall entry the install writes and the uninstall removes; Values reads it back and Clean
// deletes it, so no test starts with one left from another.
const std::string OwnKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.TalvoTerminal";
// Uninstall entry of the desktop application; only the stand-aside test creates it, and Clean
// deletes it before and after every Windows run.
const std::string AppKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.Talvo";
// The user's environment key, whose Path value the install appends the bin folder to and the
// uninstall takes it back out of.
const std::string EnvironmentKey = "HKCU\\Environment";

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// Direct entries of a folder in iteration order, which is unspecified, so it is only compared
// where exactly one name is expected; a missing folder throws.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// One value line of reg query: kind such as REG_SZ and data as reg prints it; the defaulted ==
// lets a whole map of values be compared in one expectation.
struct RegValue {
  std::string kind, data;
  bool operator==(const RegValue&) const = default;
};

// Each test is run once per build; for the Windows build SetUp checks the signing prerequisites,
// finds the prefix's LOCALAPPDATA and copies the program into a fresh temporary folder that plays
// the download; Clean runs before and after so each test starts with no install.
class SelfInstallE2e : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    // The native run needs none of the Wine setup, and a skipped run must not go on to touch the
    // prefix.
    if (IsSkipped() || !Windows()) return;
    const char* signing = std::getenv("TALVO_TEST_SIGNING_DIR");
    if (signing == nullptr || *signing == '\0') GTEST_SKIP() << "TALVO_TEST_SIGNING_DIR is not set (tools/test-signing.sh makes it)";
    signing_ = signing;
    // signer.sha1 holds the pinned thumbprint; the probe's "trust pinned" answer must equal it,
    // line ending added by Line, or the build under test was not made for this signer.
    const std::string pinned = FirstLine(ReadFile(signing_ / "signer.sha1"));
    if (Run(ProbeArgv("trust", {"pinned"})).out != Line(pinned)) GTEST_SKIP() << "the Windows build does not pin the test signer";
    // "installed" names where the root certificate was put into the system store; unless that file
    // has exactly root.crt's bytes, the signed program would not be trusted.
    const fs::path installed = FirstLine(ReadFile(signing_ / "installed"));
    if (installed.empty() || ReadFile(installed) != ReadFile(signing_ / "root.crt")) {
      GTEST_SKIP() << "the test signing root is not in the system store (run tools/test-signing.sh as root)";
    }
    local_ = FirstLine(Run({TALVO_WINE, "cmd", "/c", "echo %LOCALAPPDATA%"}).out);
    ASSERT_EQ(0u, local_.rfind("C:\\", 0)) << local_;
    bin_ = local_ + "\\Programs\\Ostrelle Talvo\\bin";
    exe_ = bin_ + "\\talvo.exe";
    // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
    // literal.
    char folder[] = "/tmp/talvo-install-e2e-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    dir_ = folder;
    // The program is copied into dir_ rather than run from its build path, so the install has a
    // separate download to copy from.
    fs::copy_file(TALVO_WINDOWS_EXE, dir_ / "talvo.exe");
    // A run that died earlier may have left entries, a Path value or files in the prefix.
    Clean();
  }
  void TearDown() override {
    // Matches SetUp's early return: a skipped or native run set up nothing, so there is nothing to
    // clean.
    if (IsSkipped() || !Windows()) return;
    Clean();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  bool Windows() const { return GetParam() == Build::Windows; }

  // Every command gets an empty second argument and a 120-second limit.
  static Outcome Run(const std::vector<std::string>& argv) { return TalvoE2e::Run(argv, {}, 120s); }
  // Words are taken by value so "reg" and the Wine launcher can be put in front without changing
  // the caller's list.
  Outcome Reg(std::vector<std::string> words) {
    words.insert(words.begin(), {TALVO_WINE, "reg"});
    return Run(words);
  }

  /// A Windows path of the prefix's C: drive as a path of this machine.
  fs::path Unix(const std::string& windows) const {
    std::string rest = windows.substr(3);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return fs::path(std::getenv("WINEPREFIX")) / "drive_c" / rest;
  }
  /// A path of this machine as the Windows program sees it.
  static std::string Windowsy(const fs::path& path) { return "Z:" + path.string(); }

  /// The values of a key, none when it does not exist.
  std::optional<std::map<std::string, RegValue>> Values(const std::string& key) {
    // A non-zero exit of reg query is taken as a missing key; a key that exists with no values
    // gives an empty map, not nullopt.
    const Outcome got = Reg({"query", key});
    if (got.code != 0) return std::nullopt;
    std::map<std::string, RegValue> values;
    // Matches reg's value lines: four spaces, name, four spaces, REG_ type, four spaces, data,
    // optional CR. The lazy name ends at the first run of four spaces, and the key's own header
    // line does not match, so it is skipped. "    Path    REG_EXPAND_SZ    C:\Tools" gives Path →
    // {REG_EXPAND_SZ, C:\Tools}.
    static const std::regex line(R"(^    (.+?)    (REG_\w+)    (.*?)\r?$)");
    std::smatch m;
    std::istringstream lines(got.out);
    for (std::string text; std::getline(lines, text);) {
      if (std::regex_match(text, m, line)) values[m[1]] = RegValue{m[2], m[3]};
    }
    return values;
  }
  // Nullopt when either the key is missing or it has no Path value, as after Clean.
  std::optional<RegValue> UserPath() {
    const auto values = Values(EnvironmentKey);
    if (!values || !values->count("Path")) return std::nullopt;
    return values->at("Path");
  }

  // Nothing of an install in the prefix: no entries, no product folder, no user PATH.
  void Clean() {
    // Outcomes are ignored: the key or value usually does not exist, and reg then fails
    // harmlessly.
    Reg({"delete", OwnKey, "/f"});
    Reg({"delete", AppKey, "/f"});
    Reg({"delete", EnvironmentKey, "/v", "Path", "/f"});
    std::error_code ignored;
    // The error_code overload keeps a missing product folder from throwing; the shared Programs
    // parent is left in place.
    fs::remove_all(Unix(local_ + "\\Programs\\Ostrelle Talvo"), ignored);
  }

  /// talvo.exe of the download folder (or another path) with the words.
  Outcome Talvo(const std::string& exe, const std::vector<std::string>& words) {
    // exe is either the Download path or the installed exe_; both run under Wine.
    std::vector<std::string> argv{TALVO_WINE, exe};
    argv.insert(argv.end(), words.begin(), words.end());
    return Run(argv);
  }
  // Wine's Z: drive maps the host's root, which is how Windowsy turns dir_ into a path the Windows
  // program can open.
  std::string Download() const { return Windowsy(dir_ / "talvo.exe"); }

  /// This build without its signature: other bytes, to be told apart from the download.
  std::string UnsignedCopy() {
    // Strips the signature into dir_/unsigned.exe, giving bytes unlike the download's; the upgrade
    // test uses them as the older installed copy. A failing command is only recorded, and the test
    // goes on.
    const fs::path copy = dir_ / "unsigned.exe";
    EXPECT_EQ(0, std::system(("osslsigncode remove-signature -in '" + std::string(TALVO_WINDOWS_EXE) + "' -out '" +
                              copy.string() + "' >/dev/null 2>&1")
                                 .c_str()));
    return ReadFile(copy);
  }

  // signing_ comes from TALVO_TEST_SIGNING_DIR; dir_ is the temporary download folder that
  // TearDown removes.
  fs::path signing_, dir_;
  // local_ is the prefix's LOCALAPPDATA as a Windows path; bin_ and exe_ are where the install
  // must put the program.
  std::string local_, bin_, exe_;
};

TEST_P(SelfInstallE2e, NativeBuildHasNoInstallPlace) {
  if (Windows()) GTEST_SKIP() << "the native build's case";
  for (const char* word : {"install", "uninstall"}) {
    // Qualified because this fixture's Talvo takes an exe path; the base's version runs the build
    // under test directly.
    const Outcome got = TalvoTest::Talvo({word});
    EXPECT_EQ(3, got.code) << word;
    EXPECT_EQ("", got.out) << word;
    EXPECT_EQ(Line("No install place for this run."), got.err) << word;
  }
}

TEST_P(SelfInstallE2e, InstallAgainThenUninstallSignedIn) {
  if (!Windows()) GTEST_SKIP() << "installs under Wine";
  // The fake service listens on the port of TALVO_SERVICE_ORIGIN so the uninstall's sign-out
  // reaches it and is recorded.
  TalvoFake::FakeService fake(TalvoFake::FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
  // An existing Path of C:\Tools as REG_EXPAND_SZ: the install must append ";bin" and keep the
  // type, and the uninstall must restore exactly C:\Tools.
  ASSERT_EQ(0, Reg({"add", EnvironmentKey, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "C:\\Tools", "/f"}).code);

  const auto start = std::chrono::steady_clock::now();
  const Outcome installed = Talvo(Download(), {"install"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "install under Wine took " << took.count() << " ms\n";
  // The duration is only reported, as the install_ms property, not checked.
  RecordProperty("install_ms", static_cast<int>(took.count()));
  EXPECT_EQ(0, installed.code) << installed.err;
  EXPECT_EQ(Line("talvo 1.0.8 is installed for this user. Open a new terminal and type talvo."), installed.out);
  EXPECT_EQ("", installed.err);

  // The files: the program alone in bin.
  EXPECT_EQ(ReadFile(TALVO_WINDOWS_EXE), ReadFile(Unix(exe_)));
  EXPECT_EQ(std::vector<std::string>{"talvo.exe"}, Names(Unix(bin_)));
  // The uninstall entry.
  const auto entry = Values(OwnKey);
  ASSERT_TRUE(entry.has_value());
  char size[32];
  // EstimatedSize is the file size in whole KiB, printed as reg prints a DWORD: 5,000,000 bytes
  // gives 4882 KiB, shown as "0x1312".
  std::snprintf(size, sizeof size, "0x%jx", static_cast<std::uintmax_t>(fs::file_size(Unix(exe_)) / 1024));
  const std::map<std::string, RegValue> expected = {
      {"DisplayName", {"REG_SZ", "Talvo Terminal"}},
      {"Publisher", {"REG_SZ", "Ostrelle"}},
      {"DisplayVersion", {"REG_SZ", TALVO_EXPECTED_VERSION}},
      {"DisplayIcon", {"REG_SZ", exe_ + ",0"}},
      {"InstallLocation", {"REG_SZ", local_ + "\\Programs\\Ostrelle Talvo"}},
      {"EstimatedSize", {"REG_DWORD", size}},
      {"UninstallString", {"REG_SZ", "\"" + exe_ + "\" uninstall"}},
      {"NoModify", {"REG_DWORD", "0x1"}},
      {"NoRepair", {"REG_DWORD", "0x1"}},
  };
  // The whole map is compared, so a missing, extra or retyped value fails.
  EXPECT_EQ(expected, *entry);
  // The PATH, still an expandable string.
  EXPECT_EQ((RegValue{"REG_EXPAND_SZ", "C:\\Tools;" + bin_}), UserPath());

  // A second install from the same download changes nothing and exits 0; the installed copy still
  // reports the expected version.
  const Outcome again = Talvo(Download(), {"install"});
  EXPECT_EQ(0, again.code);
  EXPECT_EQ(Line("talvo is already installed (version 1.0.8)."), again.out);
  EXPECT_EQ(Line("talvo " + std::string(TALVO_EXPECTED_VERSION)), Talvo(exe_, {"--version"}).out);

  // Signed in, with settings: the installed copy removes itself and all of that.
  ASSERT_EQ(Line("saved"), Run(ProbeArgv("api", {"save", fake.IssueLogin()})).out);
  // config set writes terminal.json under LOCALAPPDATA, outside the Programs folder, so the
  // uninstall has to remove it separately.
  ASSERT_EQ(0, Talvo(Download(), {"config", "set", "language", "en"}).code);
  const fs::path settings = Unix(local_ + "\\Ostrelle Talvo\\terminal.json");
  ASSERT_TRUE(fs::exists(settings));
  // Run from the installed exe_ itself, which is why its own file is still in use when it removes
  // itself.
  const Outcome removed = Talvo(exe_, {"uninstall"});
  EXPECT_EQ(0, removed.code) << removed.err;
  EXPECT_EQ(Line("talvo is uninstalled."), removed.out);
  EXPECT_EQ("", removed.err);
  EXPECT_FALSE(Values(OwnKey).has_value());
  EXPECT_EQ((RegValue{"REG_EXPAND_SZ", "C:\\Tools"}), UserPath());
  EXPECT_FALSE(fs::exists(Unix(bin_)));
  EXPECT_FALSE(fs::exists(Unix(local_ + "\\Programs\\Ostrelle Talvo")));
  // Only the product folder goes; the shared Programs parent stays.
  EXPECT_TRUE(fs::exists(Unix(local_ + "\\Programs")));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_EQ(Line("none"), Run(ProbeArgv("api", {"load"})).out);
  int revocations = 0;
  // Each matching request adds a bool as 0 or 1; exactly one revoke must reach the service.
  for (const auto& request : fake.Requests()) revocations += request.method == "POST" && request.path == "/api/v1/auth/revoke";
  EXPECT_EQ(1, revocations);
  // The running copy could not be deleted: it waits in Temp, and the next install sweeps it.
  std::vector<fs::path> aside;
  for (const auto& file : fs::directory_iterator(Unix(local_ + "\\Temp"))) {
    // The set-aside copy is named by a fixed prefix, 32 lowercase hex digits and ".old"; exactly
    // one must exist.
    if (std::regex_match(file.path().filename().string(), std::regex("OstrelleTalvoTerminal-[0-9a-f]{32}\\.old"))) {
      aside.push_back(file.path());
    }
  }
  ASSERT_EQ(1u, aside.size());
  // The next install sweeps the set-aside copy away.
  EXPECT_EQ(0, Talvo(Download(), {"install"}).code);
  EXPECT_FALSE(fs::exists(aside.front()));
}

TEST_P(SelfInstallE2e, UpgradeReplacesTheOlderCopyWhileItRuns) {
  if (!Windows()) GTEST_SKIP() << "installs under Wine";
  // An older install: its entry says 1.0.7 and its file is not the download's.
  ASSERT_EQ(0, Talvo(Download(), {"install"}).code);
  const std::string older = UnsignedCopy();
  ASSERT_NE(ReadFile(TALVO_WINDOWS_EXE), older);
  WriteFile(Unix(exe_), older);
  ASSERT_EQ(0, Reg({"add", OwnKey, "/v", "DisplayVersion", "/d", "1.0.7", "/f"}).code);

  // The installed copy runs an interactive session on a pipe that stays open.
  int in[2], out[2];
  // O_CLOEXEC keeps the test's pipe ends out of every child; Spawn gives the child in[0] as input
  // and out[1] as output and errors.
  ASSERT_EQ(0, ::pipe2(in, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  // The parent closes its copies of the child's ends, so the child sees end of input only when
  // in[1] is closed.
  const int pid = Spawn({TALVO_WINE, exe_}, {}, in[0], out[1], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  pollfd ready{out[0], POLLIN, 0};
  // Up to 60 s for the first output, taken as the sign that the older copy is running and its file
  // is in use.
  ASSERT_EQ(1, ::poll(&ready, 1, 60000)) << "the installed copy did not start";

  const Outcome upgraded = Talvo(Download(), {"install"});
  EXPECT_EQ(0, upgraded.code) << upgraded.err;
  EXPECT_EQ(Line("talvo is updated: 1.0.7 → 1.0.8."), upgraded.out);
  EXPECT_EQ("", upgraded.err);
  EXPECT_EQ(ReadFile(TALVO_WINDOWS_EXE), ReadFile(Unix(exe_)));
  EXPECT_EQ(TALVO_EXPECTED_VERSION, Values(OwnKey).value()["DisplayVersion"].data);
  EXPECT_EQ(std::vector<std::string>{"talvo.exe"}, Names(Unix(bin_)));
  EXPECT_EQ(Line("talvo " + std::string(TALVO_EXPECTED_VERSION)), Talvo(exe_, {"--version"}).out);

  int status = 0;
  // With WNOHANG, 0 means the child is still alive: the upgrade must not have ended the older
  // copy.
  EXPECT_EQ(0, ::waitpid(pid, &status, WNOHANG)) << "the older copy still runs";
  ::close(in[1]);  // the end of its input ends its session
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int ended = 0;
  // Polls every 50 ms until the child is reaped or 60 s pass.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // On timeout the child is killed and reaped so none is left behind; ended stays 0, so the next
  // expectation fails.
  if (ended == 0) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  // Passes only if this child was reaped after exiting normally with code 0.
  EXPECT_TRUE(ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(out[0]);
}

TEST_P(SelfInstallE2e, TheDesktopApplicationsEntryMakesItStandAside) {
  if (!Windows()) GTEST_SKIP() << "installs under Wine";
  // Only a DisplayVersion of 3.1.0 is written; the install must report it, exit 0 and install
  // nothing.
  ASSERT_EQ(0, Reg({"add", AppKey, "/v", "DisplayVersion", "/d", "3.1.0", "/f"}).code);
  const Outcome install = Talvo(Download(), {"install"});
  EXPECT_EQ(0, install.code);
  EXPECT_EQ(Line("Talvo for Windows (version 3.1.0) is installed and does not have the terminal yet: open Talvo "
                 "for Windows, its next update brings it."),
            install.out);
  // No bin folder, no own entry, and no Path, which Clean removed before the test.
  EXPECT_FALSE(fs::exists(Unix(bin_)));
  EXPECT_FALSE(Values(OwnKey).has_value());
  EXPECT_FALSE(UserPath().has_value());
  // The uninstall exits 1 and points to the desktop application on stderr.
  const Outcome uninstall = Talvo(Download(), {"uninstall"});
  EXPECT_EQ(1, uninstall.code);
  EXPECT_EQ(Line("talvo is part of Talvo for Windows: uninstall Talvo for Windows in Installed apps."), uninstall.err);
}

// BuildName names each instance after its build.
INSTANTIATE_TEST_SUITE_P(Builds, SelfInstallE2e, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
