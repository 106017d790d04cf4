// `update` and the daily notice of the real program against the fake service. The Windows
// build runs in the test run's Wine prefix, where each test lays out an installed copy (its
// files and its uninstall entry) and removes it again; the downloads are copies of talvo.exe
// signed by the pinned test certificate, by another one, under an untrusted root, not at
// all, or carrying another name. The native build has no install place.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_app.h"
#include "fake_service.h"
#include "signed_files.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;
using TalvoFake::Answer;
using TalvoFake::FakeService;
using namespace std::chrono_literals;

// The size cap the program is tested against: 67108864 bytes is 64 MiB. The "over 64 MiB" case
// serves one byte more, and the streaming test serves exactly this many bytes.
constexpr long long kLimit = 67108864;
// The path the program fetches its version manifest from. Offer and the cases register answers on
// it, and request counts are checked against it.
const std::string kManifestPath = "/talvo-desktop/version.json";
// The terminal's own uninstall entry, whose DisplayVersion is the version the program treats as
// installed. LayOut writes it, Registered reads it and ForgetInstall deletes it.
const std::string kOwnEntry = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.TalvoTerminal";
// The desktop application's uninstall entry. Once it carries a DisplayVersion, `update` leaves the
// terminal to that application and sends no request.
const std::string kAppEntry = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.Talvo";

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

// Formats a time as YYYY-MM-DD in UTC, the form the settings file's update_checked value is
// compared with. gmtime_r keeps the local time zone from shifting the day.
std::string UtcDate(std::time_t when) {
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  // 16 bytes hold the 10 characters of the date plus the terminator.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// Builds the manifest JSON by plain concatenation with no escaping, so no argument may contain
// quotes or backslashes. Manifest("1.0.9", "/dl/talvo.exe", d, 5) gives
// {"latest":"1.0.9","terminal":{"url":"/dl/talvo.exe","sha256":"d","size":5}}.
std::string Manifest(const std::string& latest, const std::string& url, const std::string& sha256, long long size) {
  return "{\"latest\":\"" + latest + "\",\"terminal\":{\"url\":\"" + url + "\",\"sha256\":\"" + sha256 +
         "\",\"size\":" + std::to_string(size) + "}}";
}

// A child whose standard input the test writes while it runs, with its highest memory use.
struct Watched {
  // The exit code and the captured standard output and error, as Run reports them.
  Outcome outcome;
  // The largest VmHWM read while the child ran, in KiB. It stays -1 if no sample could be read.
  long peakKiB = -1;
  // Wall time from the spawn until the child was reaped.
  std::chrono::milliseconds took{0};
};

// Reads the kernel's resident-set high-water mark from /proc. Returns -1 when the file cannot be
// read, for example because the process is gone, or when it has no VmHWM line.
long HighWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks and stops at " kB", so "VmHWM:    5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs argv; `feed` is called with the child's standard input once it runs (the test may
// wait in it) and the input is closed after it. The peak is sampled until the child ends.
Watched RunWatched(const std::vector<std::string>& argv, const std::function<void(int in)>& feed) {
  // Output goes to temporary files rather than pipes, so a child that writes a lot never blocks on
  // a full pipe while this thread only polls.
  char outName[] = "/tmp/talvo-update-out-XXXXXX", errName[] = "/tmp/talvo-update-err-XXXXXX";
  const int out = ::mkstemp(outName), err = ::mkstemp(errName);
  int input[2];
  if (out < 0 || err < 0 || ::pipe(input) != 0) throw std::runtime_error("cannot make the child's streams");
  const auto started = std::chrono::steady_clock::now();
  // The child reads the pipe's read end. The parent closes its copy right away, so the writer's
  // close is the only thing keeping the child's input open.
  const int pid = Spawn(argv, {}, input[0], out, err);
  ::close(input[0]);
  Watched watched;
  // feed runs on its own thread because it may wait, as the session test does for the manifest
  // request. Meanwhile this thread keeps sampling memory and polling for exit.
  std::thread writer([&] {
    feed(input[1]);
    ::close(input[1]);
  });
  int status = 0;
  for (;;) {
    // Sampling comes before waitpid because after the child is reaped its /proc entry is gone.
    // VmHWM is the kernel's own peak, so the 2 ms gaps lose nothing except growth after the last
    // read.
    const long peak = HighWaterKiB(pid);
    if (peak > watched.peakKiB) watched.peakKiB = peak;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    // After 120 s the child is killed. The loop goes on until waitpid reaps it, and the code then
    // becomes -1 because it did not exit normally.
    if (std::chrono::steady_clock::now() - started > 120s) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(2ms);
  }
  watched.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The join happens only after the child has ended, so a feed that is still waiting holds the
  // result back until it returns.
  writer.join();
  // A child ended by a signal, the timeout kill included, reports -1.
  watched.outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  watched.outcome.out = ReadFile(outName);
  watched.outcome.err = ReadFile(errName);
  ::close(out);
  ::close(err);
  ::unlink(outName);
  ::unlink(errName);
  return watched;
}

// A fixture run once per build. For the Windows build it needs the test signing material, a pinned
// test signer, the trusted root and an install place in the Wine prefix, and it skips the test if
// any of these is missing.
class Update : public TalvoTest {
 public:  // the cases' set-up functions reach the fixture
  // The fake service starts before the Windows checks, so the native test can also assert that no
  // request was made. Every skip returns before a temporary folder exists.
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    // Listens on the port of TALVO_SERVICE_ORIGIN, the origin the program under test talks to.
    fake_ = std::make_unique<FakeService>(
        FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
    if (!Windows()) return;
    const char* signing = std::getenv("TALVO_TEST_SIGNING_DIR");
    if (signing == nullptr || *signing == '\0') GTEST_SKIP() << "TALVO_TEST_SIGNING_DIR is not set (tools/test-signing.sh makes it)";
    signing_ = signing;
    // The build's pinned signer must equal the first line of signer.sha1. Otherwise every
    // signature case would fail for a reason other than the one it tests.
    if (Probe("trust", {"pinned"}).out != Line(FirstLine(signing_ / "signer.sha1"))) {
      GTEST_SKIP() << "the Windows build does not pin the test signer";
    }
    const fs::path installed = FirstLine(signing_ / "installed");
    // The "installed" file names where the root certificate was placed. Its bytes must equal
    // root.crt, which shows that this run's root is the one in the store.
    if (installed.empty() || ReadFile(installed) != ReadFile(signing_ / "root.crt")) {
      GTEST_SKIP() << "the test signing root is not in the system store (run tools/test-signing.sh as root)";
    }
    char folder[] = "/tmp/talvo-update-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    dir_ = folder;
    // FindPlace must run first, because ForgetInstall and LayOut use its paths. Clearing the
    // install at the start removes whatever an earlier run left in the prefix.
    FindPlace();
    MakeDownloads();
    ForgetInstall();
  }
  void TearDown() override {
    // An empty local_ means SetUp stopped before FindPlace, so there are no install paths to
    // clear.
    if (Windows() && !local_.empty()) ForgetInstall();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  bool Windows() const { return GetParam() == Build::Windows; }

  Outcome Probe(const std::string& name, const std::vector<std::string>& words) {
    // Runs the argv that ProbeArgv builds for the name and words, with no input and a 60 s limit.
    return TalvoE2e::Run(ProbeArgv(name, words), {}, 60s);
  }
  Outcome Wine(const std::vector<std::string>& words) {
    std::vector<std::string> argv{TALVO_WINE};
    argv.insert(argv.end(), words.begin(), words.end());
    return TalvoE2e::Run(argv, {}, 60s);
  }
  // Runs the command through the shell and fails on a non-zero status. As an ASSERT in a void
  // function, a failure only returns from Shell.
  void Shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

  // The install place of the prefix's user: LocalAppData, as Windows and Linux paths.
  void FindPlace() {
    // The data folder is LocalAppData followed by the product folder name. Output ends in CRLF,
    // hence the cut at '\r', and removing the suffix leaves LocalAppData.
    const Outcome folder = Probe("keyring", {"data-folder"});
    const std::string data = folder.out.substr(0, folder.out.find('\r'));
    ASSERT_TRUE(data.ends_with("\\Ostrelle Talvo")) << folder.out << folder.err;
    local_ = data.substr(0, data.size() - std::string("\\Ostrelle Talvo").size());
    exe_ = local_ + "\\Programs\\Ostrelle Talvo\\bin\\talvo.exe";
    // An empty result means the Windows path could not be mapped into the Linux file system.
    exeLinux_ = FromWinePath(exe_);
    settings_ = FromWinePath(data + "\\terminal.json");
    ASSERT_FALSE(exeLinux_.empty()) << exe_;
  }

  // Signs `in` with the certificate chosen by `who`: signer (the pinned one), other, or stray
  // (under an untrusted root). The result goes to dir_/out, with the paths single-quoted for the
  // shell.
  void Sign(const std::string& who, const fs::path& in, const std::string& out) {
    Shell(std::string(TALVO_SOURCE_DIR) + "/tools/test-signing.sh sign '" + signing_.string() + "' " + who + " '" +
          in.string() + "' '" + (dir_ / out).string() + "'");
  }

  void MakeDownloads() {
    const fs::path base = dir_ / "unsigned.exe";
    // Strips any signature from the built program so that every download is signed from the same
    // unsigned base. If that fails, the program is copied as it is.
    if (std::system(("osslsigncode remove-signature -in '" + std::string(TALVO_WINDOWS_EXE) + "' -out '" +
                     base.string() + "' >/dev/null 2>&1").c_str()) != 0) {
      // copy_file fails if the target exists, so a partial output is removed first.
      fs::remove(base);
      fs::copy_file(TALVO_WINDOWS_EXE, base);
    }
    Sign("signer", base, "right.exe");
    Sign("other", base, "other.exe");
    Sign("stray", base, "stray.exe");
    // Every UTF-16 occurrence of talvo.dll becomes other.dll. Both names have 9 characters, so the
    // file keeps its size and layout. Signing it with the pinned signer leaves the name as the
    // only fault.
    std::string renamed = ReadFile(base);
    const std::string from = Utf16("talvo.dll"), to = Utf16("other.dll");
    std::size_t at = renamed.find(from);
    ASSERT_NE(std::string::npos, at);
    // Each search starts at the last replacement, which no longer matches, so the loop moves on
    // and ends.
    for (; at != std::string::npos; at = renamed.find(from, at)) renamed.replace(at, from.size(), to);
    WriteFile(dir_ / "renamed-unsigned.exe", renamed);
    Sign("signer", dir_ / "renamed-unsigned.exe", "renamed.exe");
    // The installed copy is the signed build as well, so only the entry tells versions apart.
    fs::copy_file(dir_ / "right.exe", dir_ / "installed.exe");
  }

  // Removes the entries and the product folder; the settings file goes as well.
  void ForgetInstall() {
    // Failures are ignored here, since either entry may not exist.
    Wine({"reg", "delete", kOwnEntry, "/f"});
    Wine({"reg", "delete", kAppEntry, "/f"});
    std::error_code ignored;
    // Two levels above bin\talvo.exe is the product's folder under Programs.
    fs::remove_all(fs::path(exeLinux_).parent_path().parent_path(), ignored);
    fs::remove(settings_, ignored);
  }

  // An installed copy registered as `version`.
  void LayOut(const std::string& version) {
    // Starts from an empty place, so no files or entries from a previous case remain.
    ForgetInstall();
    fs::create_directories(fs::path(exeLinux_).parent_path());
    fs::copy_file(dir_ / "installed.exe", exeLinux_);
    // The copied binary is the same for every version, so the DisplayVersion written here is what
    // makes it count as `version`.
    ASSERT_EQ(0, Wine({"reg", "add", kOwnEntry, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", version, "/f"}).code);
  }

  // Returns "-" when the value is missing. Otherwise it returns the text after REG_SZ up to the
  // line end, so "DisplayVersion    REG_SZ    1.0.7\r\n" gives "1.0.7".
  std::string Registered(const std::string& key = kOwnEntry) {
    const std::string out = Wine({"reg", "query", key, "/v", "DisplayVersion"}).out;
    const std::size_t at = out.find("REG_SZ");
    if (at == std::string::npos) return "-";
    std::string value = out.substr(out.find_first_not_of(' ', at + 6));
    return value.substr(0, value.find_first_of("\r\n"));
  }

  // The tests expect only talvo.exe here, so any copy left next to it after the swap would show
  // up. With a single expected name, the iteration order does not matter.
  std::vector<std::string> BinFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(exeLinux_).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // `update` run by the installed copy itself, which is replaced while it runs.
  Outcome RunInstalled(const std::vector<std::string>& words, const std::string& input = {}) {
    // exe_ is the Windows path of the installed copy, which Wine starts. The 120 s limit covers
    // the download and the signature check.
    std::vector<std::string> argv{TALVO_WINE, exe_};
    argv.insert(argv.end(), words.begin(), words.end());
    return TalvoE2e::Run(argv, input, 120s);
  }

  // Announces dir_/file at `path`. The digest defaults to the file's real SHA-256, and sizeChange
  // shifts the announced size, for example +1 to announce one byte more than is served.
  void Offer(const std::string& latest, const std::string& file, const std::string& path = "/dl/talvo.exe",
             long long sizeChange = 0, std::string digest = {}) {
    const fs::path served = dir_ / file;
    if (digest.empty()) digest = Sha256HexOfFile(served);
    fake_->On("GET", kManifestPath,
              Answer::Json(200, Manifest(latest, path, digest, static_cast<long long>(fs::file_size(served)) + sizeChange)));
  }
  // cutAfter is passed to the fake as the byte count after which the body stops, with -1 for the
  // whole file. The "short" case uses 100000 to deliver fewer bytes than announced.
  void Serve(const std::string& path, const std::string& file, long long cutAfter = -1) {
    Answer answer;
    answer.bodyFile = (dir_ / file).string();
    answer.cutAfter = cutAfter;
    fake_->On("GET", path, answer);
  }

  std::unique_ptr<FakeService> fake_;
  fs::path signing_, dir_;
  // local_ is LocalAppData as a Windows path, exe_ and exeLinux_ are the installed program as seen
  // by Windows and by Linux, and settings_ is the Linux path of terminal.json.
  std::string local_, exe_, exeLinux_, settings_;
};

TEST_P(Update, TheNativeBuildHasNoInstallPlace) {
  if (Windows()) GTEST_SKIP() << "the native build only";
  const Outcome outcome = Talvo({"update"});
  EXPECT_EQ(3, outcome.code);
  EXPECT_EQ("", outcome.out);
  EXPECT_EQ(Line("No install place for this run."), outcome.err);
  // Nor does the session check for a newer version.
  EXPECT_EQ(0, Talvo({}, "exit\n").code);
  // Requests accumulate over both runs, so an empty list covers the update and the session.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_P(Update, TheRightDownloadReplacesTheRunningCopyAndItsEntry) {
  if (!Windows()) GTEST_SKIP() << "the Windows build only";
  LayOut("1.0.7");
  // The announced version is the one built into right.exe, so the version check inside the program
  // passes.
  Offer(TALVO_EXPECTED_VERSION, "right.exe");
  Serve("/dl/talvo.exe", "right.exe");
  // The time includes starting Wine, the manifest, the download, the checks and the swap.
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = RunInstalled({"update"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(0, outcome.code) << outcome.err;
  EXPECT_EQ(Line(std::string("talvo is updated: 1.0.7 → ") + TALVO_EXPECTED_VERSION + "."), outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(TALVO_EXPECTED_VERSION, Registered());
  EXPECT_TRUE(ReadFile(exeLinux_) == ReadFile(dir_ / "right.exe"));
  // No old or temporary copy is left beside the new program.
  EXPECT_EQ(std::vector<std::string>{"talvo.exe"}, BinFiles());
  const std::vector<TalvoFake::Recorded> requests = fake_->Requests();
  // Exactly the manifest and then the download, in that order.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(kManifestPath, requests[0].path);
  EXPECT_EQ("application/json", requests[0].Header("Accept").value_or(""));
  EXPECT_EQ("/dl/talvo.exe", requests[1].path);
  EXPECT_EQ("no-cache", requests[1].Header("Cache-Control").value_or(""));
  std::printf("[ time ] update under Wine, %ju-byte download checked and put in place: %lld ms\n",
              static_cast<std::uintmax_t>(fs::file_size(dir_ / "right.exe")), static_cast<long long>(took.count()));
  RecordProperty("update_ms", std::to_string(took.count()));

  // Once more: the registered version is the announced one.
  Offer(TALVO_EXPECTED_VERSION, "right.exe");
  // The entry now holds the announced version, so the manifest is fetched again (3 requests in
  // all) but nothing is downloaded.
  const Outcome again = RunInstalled({"update"});
  EXPECT_EQ(0, again.code);
  EXPECT_EQ(Line(std::string("talvo is up to date (version ") + TALVO_EXPECTED_VERSION + ")."), again.out);
  EXPECT_EQ(3u, fake_->Requests().size());
}

TEST_P(Update, EveryBadManifestOrDownloadIsRefusedAndChangesNothing) {
  if (!Windows()) GTEST_SKIP() << "the Windows build only";
  const std::string version = TALVO_EXPECTED_VERSION;
  const std::string unavailable = "No update information right now; try again later.";
  // Each case has a name, its setup on the fixture, the expected error line and the number of
  // requests it should cause.
  const struct {
    const char* name;
    std::function<void(Update&)> arrange;
    std::string err;
    int requests;
  } cases[] = {
      {"no manifest", [](Update&) {}, unavailable, 1},
      {"manifest refused", [](Update& t) { t.fake_->On("GET", kManifestPath, Answer::Error(503, "busy")); },
       unavailable, 1},
      {"manifest invalid", [&](Update& t) {
         // The scheme-relative URL points at another host, with a dummy digest and size. The
         // manifest is refused before any download, so 1 request is expected.
         t.fake_->On("GET", kManifestPath, Answer::Json(200, Manifest(version, "//elsewhere/x", std::string(64, 'a'), 5)));
       }, unavailable, 1},
      {"download missing", [&](Update& t) { t.Offer(version, "right.exe"); }, unavailable, 2},
      {"short", [&](Update& t) {
         t.Offer(version, "right.exe");
         // Only the first 100000 bytes of right.exe are delivered, against the announced full
         // size.
         t.Serve("/dl/talvo.exe", "right.exe", 100000);
       }, "Update refused: the file does not have the announced size. Nothing was changed.", 2},
      {"wrong digest", [&](Update& t) {
         // The 64 'b' characters are a well-formed digest that does not match right.exe. The path
         // and size change are given only to reach the digest parameter.
         t.Offer(version, "right.exe", "/dl/talvo.exe", 0, std::string(64, 'b'));
         t.Serve("/dl/talvo.exe", "right.exe");
       }, "Update refused: the file is not the announced one. Nothing was changed.", 2},
      {"unsigned", [&](Update& t) {
         t.Offer(version, "unsigned.exe");
         t.Serve("/dl/talvo.exe", "unsigned.exe");
       }, "Update refused: Windows does not accept the file's signature. Nothing was changed.", 2},
      {"another signer", [&](Update& t) {
         t.Offer(version, "other.exe");
         t.Serve("/dl/talvo.exe", "other.exe");
       }, "Update refused: the file is not signed by Ostrelle. Nothing was changed.", 2},
      {"untrusted root", [&](Update& t) {
         t.Offer(version, "stray.exe");
         t.Serve("/dl/talvo.exe", "stray.exe");
       }, "Update refused: Windows does not accept the file's signature. Nothing was changed.", 2},
      {"wrong version", [&](Update& t) {
         // The file is right, but the announced 1.0.99 does not match the version the file
         // carries.
         t.Offer("1.0.99", "right.exe");
         t.Serve("/dl/talvo.exe", "right.exe");
       }, "Update refused: the file is not the announced version. Nothing was changed.", 2},
      {"wrong name", [&](Update& t) {
         t.Offer(version, "renamed.exe");
         t.Serve("/dl/talvo.exe", "renamed.exe");
       }, "Update refused: the file is not the Talvo terminal. Nothing was changed.", 2},
      {"over 64 MiB", [&](Update& t) {
         // Resizing to 0 and then to kLimit + 1 gives a zero-filled file of exactly one byte over
         // the cap, whatever size it had before.
         fs::resize_file(t.dir_ / "big.bin", 0);
         fs::resize_file(t.dir_ / "big.bin", kLimit + 1);
         t.fake_->On("GET", kManifestPath, Answer::Json(200, Manifest(version, "/dl/big", std::string(64, 'a'), kLimit)));
         t.Serve("/dl/big", "big.bin");
       }, unavailable, 2},
  };
  // big.bin must exist before the "over 64 MiB" case resizes it.
  WriteFile(dir_ / "big.bin", "");
  for (const auto& c : cases) {
    LayOut("1.0.7");
    // Cleared for each case so the request count is compared from zero.
    fake_->Clear();
    c.arrange(*this);
    const Outcome outcome = RunInstalled({"update"});
    EXPECT_EQ(1, outcome.code) << c.name;
    EXPECT_EQ("", outcome.out) << c.name;
    EXPECT_EQ(Line(c.err), outcome.err) << c.name;
    EXPECT_EQ(c.requests, static_cast<int>(fake_->Requests().size())) << c.name;
    EXPECT_EQ("1.0.7", Registered()) << c.name;
    // A byte comparison with installed.exe shows the running copy was not replaced.
    EXPECT_TRUE(ReadFile(exeLinux_) == ReadFile(dir_ / "installed.exe")) << c.name;
    EXPECT_EQ(std::vector<std::string>{"talvo.exe"}, BinFiles()) << c.name << ": the side file stays";
  }
  fs::remove(dir_ / "big.bin");
}

TEST_P(Update, NothingToDoWhenUpToDateOrLeftToTheDesktopApplication) {
  if (!Windows()) GTEST_SKIP() << "the Windows build only";
  LayOut("1.0.7");
  // latest equals the registered version, so the dummy digest and size are never used and only one
  // request is made.
  fake_->On("GET", kManifestPath, Answer::Json(200, Manifest("1.0.7", "/dl/talvo.exe", std::string(64, 'a'), 5)));
  Outcome outcome = RunInstalled({"update"});
  EXPECT_EQ(0, outcome.code);
  EXPECT_EQ(Line("talvo is up to date (version 1.0.7)."), outcome.out);
  EXPECT_EQ(1u, fake_->Requests().size());

  // With the desktop application's entry present, the terminal defers to it and makes no request
  // at all.
  ASSERT_EQ(0, Wine({"reg", "add", kAppEntry, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "3.1", "/f"}).code);
  fake_->Clear();
  outcome = RunInstalled({"update"});
  EXPECT_EQ(0, outcome.code);
  EXPECT_EQ(Line("Talvo for Windows (version 3.1) updates the terminal with itself."), outcome.out);
  EXPECT_TRUE(fake_->Requests().empty());

  // Not installed at all.
  ForgetInstall();
  // With the entries and the folder gone, `update` asks for an install first and exits with 1.
  outcome = Talvo({"update"});
  EXPECT_EQ(1, outcome.code);
  EXPECT_EQ(Line("Install talvo first: talvo install"), outcome.err);
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_P(Update, TheSessionAnnouncesANewerVersionOnceADay) {
  if (!Windows()) GTEST_SKIP() << "the Windows build only";
  LayOut("1.0.7");
  // Always is used because several sessions run and each check should get the same answer.
  fake_->Always("GET", kManifestPath,
                Answer::Json(200, Manifest("1.0.9", "/dl/talvo.exe", std::string(64, 'a'), 5)));
  // The prompt comes back after the check has answered: an empty line, then the end.
  const auto session = [&] {
    // Feeding waits up to 30 s for the manifest request and then 1.5 s for the notice to be
    // printed. Only then does it send an empty line and exit.
    return RunWatched({TALVO_WINE, exe_}, [&](int in) {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (fake_->Count("GET", kManifestPath) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      std::this_thread::sleep_for(1500ms);
      (void)!::write(in, "\nexit\n", 6);
    });
  };
  const std::string notice = "talvo 1.0.9 is available: talvo update";
  Watched first = session();
  EXPECT_EQ(0, first.outcome.code) << first.outcome.err;
  // Exactly one check in the first session.
  EXPECT_EQ(1, fake_->Count("GET", kManifestPath));
  const std::string& out = first.outcome.out;
  ASSERT_NE(std::string::npos, out.find(Line(notice))) << out;
  // The notice is printed once, so its first and last positions are the same.
  EXPECT_EQ(out.find(notice), out.rfind(notice));
  const std::string today = UtcDate(std::time(nullptr));
  // The day of the check is stored in UTC in the settings file.
  EXPECT_NE(std::string::npos, ReadFile(settings_).find("\"update_checked\":\"" + today + "\"")) << ReadFile(settings_);

  // The same day: no request and no notice.
  const Outcome second = RunInstalled({}, "\nexit\n");
  EXPECT_EQ(0, second.code);
  EXPECT_EQ(std::string::npos, second.out.find(notice));
  EXPECT_EQ(1, fake_->Count("GET", kManifestPath));

  // A date of another day checks again; a copy that is not the installed one never does.
  WriteFile(settings_, "{\"update_checked\":\"" + UtcDate(std::time(nullptr) - 86400) + "\"}");
  // A copy run from outside the install place does not check, even though the stored date is
  // yesterday.
  const Outcome other = Talvo({}, "exit\n");
  EXPECT_EQ(0, other.code);
  EXPECT_EQ(1, fake_->Count("GET", kManifestPath));
  // The installed copy sees yesterday's date, checks again and shows the notice.
  Watched next = session();
  EXPECT_EQ(2, fake_->Count("GET", kManifestPath));
  EXPECT_NE(std::string::npos, next.outcome.out.find(Line(notice))) << next.outcome.out;
}

TEST_P(Update, ADownloadIsStreamedToDiskNotHeldInMemory) {
  if (!Windows()) GTEST_SKIP() << "the Windows build only";
  // The 4 KiB download is the baseline the memory use of the large one is compared with.
  WriteFile(dir_ / "small.bin", std::string(4096, 'x'));
  WriteFile(dir_ / "big.bin", "");
  // Exactly at the cap, so the size alone does not refuse it.
  fs::resize_file(dir_ / "big.bin", kLimit);
  // Lays out a fresh install and offers the file with the given digest, or its real one when
  // digest is empty. Every run is expected to be refused with exit code 1.
  const auto measure = [&](const std::string& file, const std::string& digest) {
    LayOut("1.0.7");
    fake_->On("GET", kManifestPath,
              Answer::Json(200, Manifest("1.0.9", "/dl/" + file, digest.empty() ? Sha256HexOfFile(dir_ / file) : digest,
                                         static_cast<long long>(fs::file_size(dir_ / file)))));
    Serve("/dl/" + file, file);
    Watched watched = RunWatched({TALVO_WINE, exe_, "update"}, [](int) {});
    EXPECT_EQ(1, watched.outcome.code) << file;
    return watched;
  };
  // Wrong digests: everything up to the digest, nothing after it.
  const Watched small = measure("small.bin", std::string(64, 'b'));
  const Watched big = measure("big.bin", std::string(64, 'b'));
  EXPECT_EQ(Line("Update refused: the file is not the announced one. Nothing was changed."), big.outcome.err);
  // The right digest: the signature check reads the whole file as well.
  const Watched bigUnsigned = measure("big.bin", "");
  EXPECT_EQ(Line("Update refused: Windows does not accept the file's signature. Nothing was changed."),
            bigUnsigned.outcome.err);
  std::printf("[ peak RSS ] update under Wine: 4 KiB download %ld KiB (%lld ms), 64 MiB download %ld KiB (%lld ms), "
              "64 MiB through the signature check %ld KiB (%lld ms)\n",
              small.peakKiB, static_cast<long long>(small.took.count()), big.peakKiB,
              static_cast<long long>(big.took.count()), bigUnsigned.peakKiB,
              static_cast<long long>(bigUnsigned.took.count()));
  RecordProperty("peak_kib_small_download", std::to_string(small.peakKiB));
  RecordProperty("peak_kib_64mib_download", std::to_string(big.peakKiB));
  RecordProperty("peak_kib_64mib_signature", std::to_string(bigUnsigned.peakKiB));
  // 64 MiB held in memory would show as 65,536 KiB and more above the small download.
  EXPECT_LT(big.peakKiB - small.peakKiB, 16 * 1024);
  fs::remove(dir_ / "big.bin");
}

// Each test runs once per build, named by BuildName. Each test skips the build it does not cover.
INSTANTIATE_TEST_SUITE_P(Builds, Update, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
