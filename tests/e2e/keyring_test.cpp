// The stored login, the per-user lock and the SID helpers of both builds, driven through the
// keyring probe: several real processes sharing one store and one lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "background_child.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Two lowercase digits per byte, high nibble first; reading bytes as unsigned char keeps values
// above 0x7f out of the negative range. "old" gives "6f6c64"; an empty string gives an empty one.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Whole milliseconds on the steady clock, unaffected by wall-clock changes.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Each test gets its own temporary root, and the POSIX build's store goes under it through
// XDG_DATA_HOME; the Windows build's Credential Manager is shared by the whole prefix, so it is
// emptied before and after each test.
class Keyring : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/talvo-keyring-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    root_ = folder;
    // The Windows store is the prefix's Credential Manager: start from an empty one.
    if (Windows()) Probe({"delete"});
  }
  void TearDown() override {
    // The Windows entry is deleted only when SetUp ran through; the root is removed only if
    // mkdtemp made it.
    if (Windows() && !IsSkipped()) Probe({"delete"});
    if (!root_.empty()) fs::remove_all(root_);
  }

  bool Windows() const { return GetParam() == Build::Windows; }
  // The POSIX store and lock live here; the variable means nothing to the Windows build.
  fs::path DataFolder() const { return root_ / "data" / "Ostrelle Talvo"; }

  std::vector<std::string> ProbeArgv(const std::vector<std::string>& args) const {
    return TalvoTest::ProbeArgv("keyring", args);
  }
  // Only XDG_DATA_HOME, pointing at root_/data; DataFolder is the place under it where the POSIX
  // store lives.
  Environment Env() const { return {{"XDG_DATA_HOME", (root_ / "data").string()}}; }

  // Entries the caller gives win; fixture entries are added only for names the caller did not
  // give. A caller's XDG_DATA_HOME of "" is passed as empty, not replaced by root_/data.
  Outcome Probe(const std::vector<std::string>& args, const Environment& environment = {}) {
    Environment all = environment;
    for (const auto& entry : Env()) {
      bool given = false;
      for (const auto& other : environment) given = given || other.first == entry.first;
      if (!given) all.push_back(entry);
    }
    // 30-second limit per probe run.
    return TalvoE2e::Run(ProbeArgv(args), {}, std::chrono::seconds(30), all);
  }
  // A probe that keeps running, once it has printed "held".
  std::unique_ptr<BackgroundChild> Holding(const std::vector<std::string>& args) {
    // A missing "held" within 30 s is recorded without stopping the test, and the child is still
    // returned; destroying it ends the process.
    auto child = std::make_unique<BackgroundChild>(ProbeArgv(args), Env());
    EXPECT_TRUE(child->WaitForLine("held", std::chrono::seconds(30)));
    return child;
  }

  // Kept with its line ending, since it is compared with other raw probe outputs.
  std::string Sid() { return Probe({"sid"}).out; }

  fs::path root_;
};

TEST_P(Keyring, NoEntryLoadsNoneAndDeletesNothing) {
  EXPECT_EQ(Line("none"), Probe({"load"}).out);
  EXPECT_EQ(Line("absent"), Probe({"delete"}).out);
}

TEST_P(Keyring, TextComesBackExactly) {
  // JSON, multibyte UTF-8, a byte order mark with a trailing space, and one character.
  const std::string texts[] = {
      R"({"access_token":"a.b.c","refresh_token":"r","family":"f"})",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac",
      "\xef\xbb\xbfstarts with U+FEFF, ends with a space ",
      "x",
  };
  for (const std::string& text : texts) {
    // Hex carries the bytes through argv unchanged; load prints "login " followed by the text.
    EXPECT_EQ(Line("saved"), Probe({"save-hex", Hex(text)}).out) << text;
    EXPECT_EQ(Line("login " + text), Probe({"load"}).out);
    // The POSIX file holds exactly the text's bytes, with nothing added or stripped.
    if (!Windows()) {
      std::ifstream in(DataFolder() / "terminal.login", std::ios::binary);
      EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  EXPECT_EQ(Line("deleted"), Probe({"delete"}).out);
  EXPECT_EQ(Line("none"), Probe({"load"}).out);
}

TEST_P(Keyring, EntryWrittenElsewhereIsReadThenReplaced) {
  // save-foreign writes an entry under the user name "someone-else"; load still reads it, and a
  // plain save then replaces it, with its own user name on Windows.
  EXPECT_EQ(Line("saved"), Probe({"save-foreign", "someone-else", Hex("old")}).out);
  EXPECT_EQ(Line("login old"), Probe({"load"}).out);
  if (Windows()) {
    EXPECT_EQ(Line("someone-else"), Probe({"user-name"}).out);
  }
  EXPECT_EQ(Line("saved"), Probe({"save", "new"}).out);
  EXPECT_EQ(Line("login new"), Probe({"load"}).out);
  if (Windows()) {
    EXPECT_EQ(Line("talvo"), Probe({"user-name"}).out);
  }
}

TEST_P(Keyring, UnusualBlobsLoadSafely) {
  // Invalid UTF-8 reads with U+FFFD; an empty blob is no login.
  EXPECT_EQ(Line("saved"), Probe({"save-foreign", "other", "c32861626364ff"}).out);
  EXPECT_EQ(Line("login \xef\xbf\xbd(abcd\xef\xbf\xbd"), Probe({"load"}).out);
  // An empty hex string stores an empty blob, which loads as no login.
  EXPECT_EQ(Line("saved"), Probe({"save-foreign", "other", ""}).out);
  EXPECT_EQ(Line("none"), Probe({"load"}).out);
}

TEST_P(Keyring, RefusedSaveKeepsThePreviousLogin) {
  ASSERT_EQ(Line("saved"), Probe({"save", "previous"}).out);
  Outcome refused;
  if (Windows()) {
    // A 2,561-byte blob is refused by Windows itself; Wine takes any size, so its store is
    // jammed instead.
    ASSERT_EQ(Line("jammed"), Probe({"jam-store"}).out);
    refused = Probe({"save-size", "2561"});
    ASSERT_EQ(Line("mended"), Probe({"unjam-store"}).out);
  } else {
    // A file-size limit stands in for a full disk, in the middle of the write.
    const std::string command = "trap '' XFSZ; ulimit -f 2; exec \"$0\" save-size 4096";
    std::vector<std::string> argv = ProbeArgv({});
    // Only argv[0] of the probe's command line is used; it becomes $0 of the shell command.
    refused =
        TalvoE2e::Run({"/bin/sh", "-c", command, argv[0]}, {}, std::chrono::seconds(30), Env());
  }
  // A refused save prints "keyring", exits 1, and leaves the previous login loadable.
  EXPECT_EQ(Line("keyring"), refused.out);
  EXPECT_EQ(1, refused.code);
  EXPECT_EQ(Line("login previous"), Probe({"load"}).out);
  if (!Windows()) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) {
      names.push_back(entry.path().filename().string());
    }
    // Only the login file is in the folder after the refused write.
    EXPECT_EQ(std::vector<std::string>{"terminal.login"}, names);  // no temporary left
  }
}

TEST_P(Keyring, LoginAtTheStoresLimitIsKeptWhole) {
  if (!Windows()) GTEST_SKIP() << "the file store has no limit";
  ASSERT_EQ(Line("saved"), Probe({"save", "previous"}).out);
  // 2560 bytes are stored and loaded back whole.
  EXPECT_EQ(Line("saved"), Probe({"save-size", "2560"}).out);
  EXPECT_EQ(Line("login " + std::string(2560, 'x')), Probe({"load"}).out);
  // Windows refuses one byte more and keeps what was there; Wine stores it. Either way the
  // login is never cut short.
  const Outcome over = Probe({"save-size", "2561"});
  // A refusal must keep the 2560-byte login; any other answer must be "saved", with all 2561 bytes
  // loading back.
  const std::string want =
      over.out == Line("keyring") ? std::string(2560, 'x') : std::string(2561, 'x');
  if (over.out != Line("keyring")) {
    EXPECT_EQ(Line("saved"), over.out);
  }
  EXPECT_EQ(Line("login " + want), Probe({"load"}).out);
}

TEST_P(Keyring, FileIsPrivateAndReplacedWhole) {
  if (Windows()) GTEST_SKIP() << "the Credential Manager keeps the Windows login";
  ASSERT_EQ(Line("saved"), Probe({"save", "first"}).out);
  ASSERT_EQ(Line("saved"), Probe({"save", "second"}).out);
  // Two saves in a row, so the replacing write is what the modes below check.
  struct stat info {};
  ASSERT_EQ(0, ::stat(DataFolder().c_str(), &info));
  // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, so any of
  // them being set fails.
  EXPECT_EQ(0700u, info.st_mode & 07777);
  ASSERT_EQ(0, ::stat(DataFolder().parent_path().c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 07777);  // a missing parent is made private too
  ASSERT_EQ(0, ::stat((DataFolder() / "terminal.login").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(DataFolder())) {
    names.push_back(entry.path().filename().string());
  }
  // Only the login file remains after the replacing save.
  EXPECT_EQ(std::vector<std::string>{"terminal.login"}, names);
  EXPECT_EQ(Line("deleted"), Probe({"delete"}).out);
  EXPECT_FALSE(fs::exists(DataFolder() / "terminal.login"));
}

TEST_P(Keyring, DataFolderFollowsTheUsersFolders) {
  if (Windows()) {
    const std::string folder = Probe({"data-folder"}).out;
    // Drive letter, users folder and user name may vary, and the match ignores case; the output
    // ends in CRLF.
    EXPECT_TRUE(std::regex_match(
        folder, std::regex(R"([A-Z]:\\users\\[^\\]+\\AppData\\Local\\Ostrelle Talvo\r\n)",
                           std::regex::icase)))
        << folder;
    return;
  }
  struct Case {
    std::string xdg, home, folder;
  };
  // XDG_DATA_HOME, HOME and the folder expected. A trailing slash does not change the result; an
  // empty or relative XDG_DATA_HOME falls back to HOME/.local/share; an empty or relative HOME
  // then gives "none".
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/Ostrelle Talvo"},
      {"/x/data/", "/h", "/x/data/Ostrelle Talvo"},
      {"relative/data", "/h", "/h/.local/share/Ostrelle Talvo"},  // ignored, as XDG says
      {"", "/h", "/h/.local/share/Ostrelle Talvo"},
      {"", "", "none"},
      {"", "relative", "none"},
  };
  for (const Case& c : cases) {
    // Both names are given, so the fixture's XDG_DATA_HOME is not added.
    EXPECT_EQ(Line(c.folder),
              Probe({"data-folder"}, {{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}}).out)
        << c.xdg << " " << c.home;
  }
}

TEST_P(Keyring, SidTextsNameTheUser) {
  const std::string sid = Sid();
  if (Windows()) {
    // A domain-style SID: S-1-5-21 followed by one or more numeric parts.
    EXPECT_TRUE(std::regex_match(sid, std::regex("S-1-5-21(-[0-9]+)+\r\n"))) << sid;
  } else {
    // On POSIX the "SID" is the effective uid in decimal.
    EXPECT_EQ(Line(std::to_string(::geteuid())), sid);
  }
  EXPECT_EQ(sid, Probe({"process-sid", "self"}).out);
  EXPECT_EQ(Line("none"), Probe({"process-sid", "4194305"}).out);  // above any process id

  const fs::path file = root_ / "owned";
  std::ofstream(file) << "x";
  // The Windows build reaches the host file through the Z: drive.
  const std::string path = (Windows() ? "Z:" : "") + file.string();
  EXPECT_EQ(sid, Probe({"owner-sid", path}).out);
  EXPECT_EQ(Line("none"), Probe({"owner-sid", path + ".missing"}).out);
  // Only root can chown: after the file is given to uid 65534, owner-sid follows the file, not the
  // caller.
  if (!Windows() && ::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(file.c_str(), 65534, 65534));
    EXPECT_EQ(Line("65534"), Probe({"owner-sid", path}).out);
  }
}

TEST_P(Keyring, WaitingCopyGivesUpWithoutRunning) {
  // The holder keeps the lock for 20 s, far longer than the waiter's 1000 ms.
  auto holder = Holding({"hold", "20"});
  const auto start = Clock::now();
  const Outcome waiter = Probe({"coordinate", "--wait-ms", "1000"});
  const long long waited = MillisecondsSince(start);
  EXPECT_EQ(Line("unavailable"), waiter.out);  // and not "ran"
  EXPECT_EQ(1, waiter.code);
  // The waiter must wait its full second, and give up well before the holder would release.
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 4000);  // the wait plus a process start under Wine
  RecordProperty("waited_ms", std::to_string(waited));
}

TEST_P(Keyring, LockOfACopyThatEndedIsTakenOverAtOnce) {
  // Ended on its own without releasing, and killed from outside.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    if (killed) {
      auto holder = Holding({"hold", "60"});
      holder.reset();  // SIGKILL, then reaped
    } else {
      // The probe exits on its own while holding the lock, without releasing it, and prints
      // "held".
      const Outcome dead = Probe({"die-holding"});
      ASSERT_EQ(Line("held"), dead.out);
      ASSERT_EQ(0, dead.code);
    }
    const auto start = Clock::now();
    // An 8000 ms wait that must end under 3000 ms: the lock of a holder that is gone is taken at
    // once, not after the wait.
    EXPECT_EQ(Line("ran"), Probe({"coordinate", "--wait-ms", "8000"}).out);
    const long long took = MillisecondsSince(start);
    EXPECT_LT(took, 3000);  // well under the wait
    RecordProperty(killed ? "takeover_after_kill_ms" : "takeover_after_exit_ms",
                   std::to_string(took));
  }
}

TEST_P(Keyring, FailingOperationReleasesTheLock) {
  const Outcome failed = Probe({"coordinate", "--fail"});
  // The error is printed first, then "lock free", so the lock is released after the failure; the
  // next coordinate then runs without waiting.
  EXPECT_EQ(Line("error: boom") + Line("lock free"), failed.out);
  const auto start = Clock::now();
  EXPECT_EQ(Line("ran"), Probe({"coordinate", "--wait-ms", "8000"}).out);
  EXPECT_LT(MillisecondsSince(start), 3000);
}

TEST_P(Keyring, LockThatIsNotALockIsNoServiceError) {
  std::unique_ptr<BackgroundChild> squatter;
  if (Windows()) {
    squatter = Holding({"squat", "20"});  // an event under the mutex's name
  } else {
    // A directory where the POSIX lock file would be.
    fs::create_directories(DataFolder() / "terminal.lock");
  }
  const Outcome got = Probe({"coordinate", "--wait-ms", "500"});
  // rfind at position 0 is a starts-with test: the probe must report a lock error, not
  // "unavailable".
  EXPECT_EQ(0u, got.out.rfind("error: lock: ", 0)) << got.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, Keyring, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
