// The desktop-application channel of both builds against the fake application: the probe of
// the real program (Running, Request) on one side, the application's record of each
// connection on the other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_app.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;

const std::string kLogin = R"({"access_token":"a.b.c","refresh_token":"r","session_id":"s"})";

class DesktopChannel : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/talvo-app-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    root_ = folder;
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // The Windows build's data folder is the prefix's, shared by every test: start clean.
    const std::string printed = Probe({"data-folder"}).out;
    dataFolder_ = Windows() ? FromWinePath(printed.substr(0, printed.find('\r')))
                            : (root_ / "data" / "Ostrelle Talvo").string();
    ASSERT_FALSE(dataFolder_.empty()) << printed;
    fs::remove(KeyPath());
  }
  void TearDown() override {
    if (!dataFolder_.empty()) fs::remove(KeyPath());
    if (!root_.empty()) fs::remove_all(root_);
  }

  bool Windows() const { return GetParam() == Build::Windows; }
  fs::path KeyPath() const { return fs::path(dataFolder_) / "ipc.key"; }
  // The POSIX channel and data folder; the Windows build ignores both.
  Environment Env() const {
    return {{"XDG_RUNTIME_DIR", (root_ / "run").string()}, {"XDG_DATA_HOME", (root_ / "data").string()}};
  }

  std::unique_ptr<FakeApp> Start(const std::vector<std::string>& args) {
    auto app = std::make_unique<FakeApp>(GetParam(), args, (root_ / "record").string(), Env());
    EXPECT_TRUE(app->started);
    return app;
  }

  Outcome Probe(const std::vector<std::string>& args, const Environment& environment = {}) {
    Environment all = environment.empty() ? Env() : environment;
    return TalvoE2e::Run(ProbeArgv("app_pipe", args), {}, std::chrono::seconds(60), all);
  }
  std::string Running() { return Probe({"running"}).out; }
  // The reply line ("reply ..." or "none") and how long the request took, in ms.
  std::pair<std::string, long> Request(const std::string& text, int limitMs) {
    const std::string out = Probe({"request", text, std::to_string(limitMs)}).out;
    const std::size_t took = out.rfind("took ");
    if (took == std::string::npos) return {out, -1};
    return {out.substr(0, took), std::stol(out.substr(took + 5))};
  }

  fs::path root_;
  std::string dataFolder_;
};

TEST_P(DesktopChannel, SignsInWithBothRequestTexts) {
  auto app = Start({"--reply", kLogin});
  EXPECT_EQ(Line("yes"), Running());
  EXPECT_EQ(Line("reply " + kLogin), Request("terminal-token", 130000).first);
  EXPECT_EQ(Line("reply " + kLogin), Request("terminal-token students:read", 130000).first);
  // The probe's connection closes without a byte; each request goes out with its length.
  const std::vector<std::string> want = {
      "connected", "closed before answering",
      "connected", "answer right", "request 0e00 terminal-token", "reply 61",
      "connected", "answer right", "request 1c00 terminal-token students:read", "reply 61"};
  EXPECT_EQ(want, app->Record(want.size()));
  EXPECT_EQ(32u, fs::file_size(KeyPath()));
}

TEST_P(DesktopChannel, KeyFileOfAnotherSizeOrNoneIsNeverSent) {
  struct Case {
    std::vector<std::string> args;
    std::string running;
  };
  const Case cases[] = {
      {{"--key-size", "31"}, "yes"},  // the probe only looks for the file
      {{"--key-size", "33"}, "yes"},
      {{"--no-key"}, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(root_ / "record");
    auto app = Start(c.args);
    EXPECT_EQ(Line("none"), Request("terminal-token", 130000).first);
    EXPECT_EQ(std::vector<std::string>{}, app->Record());  // not even connected
    EXPECT_EQ(Line(c.running), Running());
  }
}

TEST_P(DesktopChannel, RefusedOrBrokenRepliesGiveNone) {
  const std::vector<std::string> asked = {"connected", "answer right", "request 0e00 terminal-token"};
  auto then = [&](const std::string& last) {
    std::vector<std::string> record = asked;
    record.push_back(last);
    return record;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> record;
  };
  const Case cases[] = {
      {{"--wrong-key"}, {"connected", "answer wrong"}},
      {{"--refuse"}, {"connected", "answer right"}},
      {{"--close-after-challenge"}, {"connected", "answer right"}},
      {{"--reply-size", "0"}, then("reply 0")},
      {{"--reply-size", "4097"}, then("reply 4097")},
      {{"--reply-size", "100", "--cut-short"}, then("reply 100 cut to 50")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    fs::remove(root_ / "record");
    auto app = Start(c.args);
    EXPECT_EQ(Line("none"), Request("terminal-token", 130000).first);
    EXPECT_EQ(c.record, app->Record(c.record.size()));
  }
}

TEST_P(DesktopChannel, ReplyOfTheLargestSizeComesWhole) {
  auto app = Start({"--reply-size", "4096"});
  EXPECT_EQ(Line("reply " + std::string(4096, 'x')), Request("terminal-token", 130000).first);
}

TEST_P(DesktopChannel, LateReplyIsGivenUpAtTheLimit) {
  auto app = Start({"--delay-ms", "6000", "--reply", kLogin});
  const auto [reply, took] = Request("terminal-token", 1000);
  EXPECT_EQ(Line("none"), reply);
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 3000);  // the program goes on without waiting for the application
  RecordProperty("late_reply_gave_up_ms", std::to_string(took));
}

TEST_P(DesktopChannel, SilentApplicationHoldsTheRequestOnlyAFewSeconds) {
  auto app = Start({"--silent"});
  EXPECT_EQ(Line("yes"), Running());  // the probe reads nothing, so silence is no matter
  const auto [reply, took] = Request("terminal-token", 130000);
  EXPECT_EQ(Line("none"), reply);
  EXPECT_GE(took, 5000);
  EXPECT_LT(took, 8000);
  RecordProperty("silent_gave_up_ms", std::to_string(took));
}

TEST_P(DesktopChannel, AnotherUsersEndpointIsLeftAlone) {
  std::vector<std::vector<std::string>> setups;
  if (Windows()) {
    // A pipe owned by another user. Wine runs every process as the one user, so a server
    // process of another user cannot be made here.
    setups.push_back({"--owner", "S-1-5-18"});
  } else {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
    setups.push_back({"chown"});                       // socket file of another user
    setups.push_back({"--listen-as-uid", "65534"});   // served by another user
  }
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup[0]);
    fs::remove(root_ / "record");
    auto app = Start(setup[0] == "chown" ? std::vector<std::string>{} : setup);
    if (setup[0] == "chown") {
      const fs::path socket = root_ / "run" / ("OstrelleTalvo-" + std::to_string(::geteuid()));
      ASSERT_EQ(0, ::lchown(socket.c_str(), 65534, 65534));
    }
    EXPECT_EQ(Line("no"), Running());
    EXPECT_EQ(Line("none"), Request("terminal-token", 130000).first);
    // Both connections end without the program reading the challenge or answering it.
    const std::vector<std::string> want = {"connected", "closed before answering", "connected",
                                           "closed before answering"};
    EXPECT_EQ(want, app->Record(want.size()));
  }
}

TEST_P(DesktopChannel, NoApplicationIsFoundWithinTheProbesWait) {
  // No key file: nothing is opened at all.
  const std::string noKey = Probe({"time-running", "50"}).out;
  ASSERT_EQ(0u, noKey.find(Line("no"))) << noKey;
  const long noKeyMax = std::stol(noKey.substr(noKey.find("max ") + 4));
  EXPECT_LT(noKeyMax, 30000);  // microseconds
  RecordProperty("no_key_running_max_us", std::to_string(noKeyMax));

  // A key left behind by an application that has ended: the probe looks for the endpoint
  // for its 300 ms.
  fs::create_directories(dataFolder_);
  std::ofstream(KeyPath(), std::ios::binary) << std::string(32, 'k');
  const std::string stale = Probe({"time-running", "3"}).out;
  ASSERT_EQ(0u, stale.find(Line("no"))) << stale;
  const long staleMax = std::stol(stale.substr(stale.find("max ") + 4));
  EXPECT_GE(staleMax, 300000);
  EXPECT_LT(staleMax, 400000);
  RecordProperty("key_but_no_application_running_max_us", std::to_string(staleMax));
  EXPECT_EQ(Line("none"), Request("terminal-token", 130000).first);

  if (!Windows()) {
    // No usable runtime folder: no application, without waiting.
    for (const std::string runtime : {"", "relative/run"}) {
      Environment environment = Env();
      environment[0].second = runtime;
      const std::string out = Probe({"time-running", "3"}, environment).out;
      EXPECT_EQ(0u, out.find(Line("no"))) << runtime;
      EXPECT_LT(std::stol(out.substr(out.find("max ") + 4)), 30000) << runtime;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DesktopChannel, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
