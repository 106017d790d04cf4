// auth login --web, logout and status in both builds against the fake service. The test
// plays the browser: it reads the printed sign-in address, asks the service's sign-in page
// (which approves at once) and follows its redirect to the program's loopback listener.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "background_child.h"
#include "course_data.h"
#include "fake_app.h"
#include "fake_service.h"
#include "http_client.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using TalvoFake::Answer;
using TalvoFake::FakeService;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each message below is compared with whole printed lines through Line(), so every character
// counts, the guillemets, the accented letters and the closing ellipsis among them.
const std::string kOpening = "Opening your browser to sign in. If it does not open, visit:";
const std::string kLoggedIn =
    "Logged in as teacher@talvo.example. The terminal appears in Security as « Terminal Talvo ».";
const std::string kStatus = "Logged in as Test Teacher (teacher@talvo.example). Scope: terminal.";
const std::string kNotLoggedIn = "Not logged in. Run: talvo auth login";
const std::string kAskingApp = "Asking Talvo for Windows: confirm « Allow the terminal? » in the app…";

// Each test runs once per build and gets its own data folder, its own fake service and, for the
// Windows build, a Wine prefix without a stored login.
class SignIn : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    // When the base fixture skipped the build, nothing is set up here; TearDown checks the same
    // flag, so it never touches the unset members.
    if (IsSkipped()) return;
    // mkdtemp replaces the trailing XXXXXX in the string itself, which is why it is given
    // folder.data() of a mutable copy; a null result stops SetUp through the ASSERT.
    std::string folder = (std::filesystem::temp_directory_path() / "talvo-signin-e2e-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(folder.data()));
    dataHome_ = folder;
    // The desktop application's channel of the native build; private like the user's own.
    std::filesystem::create_directory(dataHome_ / "run");
    // owner_all replaces all permission bits, so group and others keep none.
    std::filesystem::permissions(dataHome_ / "run", std::filesystem::perms::owner_all);
    fake_ = std::make_unique<FakeService>(
        FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
    // The Windows build's store lies in the Wine prefix that every test shares, so a login left
    // behind by an earlier test is deleted before this one starts.
    if (GetParam() == Build::Windows) Probe({"delete"});
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (GetParam() == Build::Windows) {
      Probe({"delete"});
      // The Wine prefix's data folder is every test's: no key may outlive its application.
      const std::string printed = TalvoE2e::Run(ProbeArgv("app_pipe", {"data-folder"}), {}, 120s, Env()).out;
      const std::string folder = FromWinePath(printed.substr(0, printed.find('\r')));
      if (!folder.empty()) std::filesystem::remove(std::filesystem::path(folder) / "ipc.key");
    }
    fake_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
  }

  /// No desktop to open a browser on: the test is the browser.
  Environment Env() const {
    // XDG_RUNTIME_DIR points at the private run folder made in SetUp, where the native build looks
    // for the desktop application's channel.
    return {{"XDG_DATA_HOME", dataHome_.string()}, {"XDG_RUNTIME_DIR", (dataHome_ / "run").string()},
            {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }

  // Standard input is empty and the program gets up to 120 s.
  Outcome Run(const std::vector<std::string>& words) const {
    return TalvoE2e::Run(TalvoArgv(words), {}, 120s, Env());
  }

  Outcome Probe(const std::vector<std::string>& words) const {
    return TalvoE2e::Run(ProbeArgv("api", words), {}, 120s, Env());
  }

  struct Browsed {
    std::string address;  // as printed
    HttpReply page;       // the loopback listener's answer
  };

  /// Starts the program with the words, plays the browser at once, and gives what it saw.
  Browsed SignInThroughBrowser(BackgroundChild& talvo) {
    Browsed browsed;
    // The sign-in address is the first output line indented by two spaces; the indent is stripped
    // below. Without that line in 60 s the failure is recorded and an empty result returned, so
    // Login still collects the child.
    const std::optional<std::string> line = talvo.WaitForLineStartingWith("  ", 60s);
    if (!line) {
      ADD_FAILURE() << "no sign-in address printed";
      return browsed;
    }
    browsed.address = line->substr(2);
    const HttpReply approval = Http({.url = browsed.address});
    // The service's sign-in page answers with a redirect; without a Location header the loopback
    // page stays default-constructed.
    EXPECT_EQ(302, approval.status) << approval.body;
    const std::optional<std::string> redirect = approval.Header("Location");
    if (!redirect) return browsed;
    browsed.page = Http({.url = *redirect});
    return browsed;
  }

  /// `signedIn`: the time from the start to the line that reports the sign-in.
  Outcome Login(const std::vector<std::string>& words, Browsed* browsed = nullptr,
                std::chrono::milliseconds* signedIn = nullptr) {
    // The clock starts before the child does, so the measured time includes the program's
    // start-up.
    const auto start = Clock::now();
    BackgroundChild talvo(TalvoArgv(words), Env());
    Browsed seen = SignInThroughBrowser(talvo);
    if (browsed) *browsed = seen;
    // The wait for the "Logged in as" line happens only when a time is asked for; if that line
    // never comes, *signedIn keeps the value the caller gave it.
    if (signedIn && talvo.WaitForLineStartingWith("Logged in as ", 60s)) {
      *signedIn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    return talvo.Finish(120s);
  }

  // For example, Lines({"a", "b"}) is "a\nb\n" natively and "a\r\nb\r\n" for the Windows build.
  std::string Lines(std::initializer_list<std::string> lines) const {
    std::string text;
    for (const std::string& line : lines) text += Line(line);
    return text;
  }

  std::filesystem::path dataHome_;
  std::unique_ptr<FakeService> fake_;
};

TEST_P(SignIn, WebLoginThenStatusAndLogout) {
  Browsed browsed;
  // The -1 stays in the printed time when the sign-in line never appeared.
  std::chrono::milliseconds signedIn{-1};
  const Outcome login = Login({"auth", "login", "--web"}, &browsed, &signedIn);
  // The browser is played at once, so this is the program's own share of a sign-in.
  std::cout << "auth login --web to \"Logged in as\": " << signedIn.count() << " ms\n";
  EXPECT_EQ(0, login.code) << login.err;
  // The whole standard output is exactly these three lines, the printed address among them with
  // its two-space indent.
  EXPECT_EQ(Lines({kOpening, "  " + browsed.address, kLoggedIn}), login.out);
  EXPECT_EQ("", login.err);

  // Group 1 captures the loopback port, which must be nonzero with no leading zero. The
  // 43-character state and challenge fit unpadded base64url of 32 bytes, the size of the SHA-256
  // digest named by S256.
  const std::regex address(std::string(TALVO_SERVICE_ORIGIN) +
                           "/desktop/connect\\?client=terminal&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A"
                           "([1-9][0-9]*)%2Fcb&state=[A-Za-z0-9_-]{43}&code_challenge=[A-Za-z0-9_-]{43}"
                           "&code_challenge_method=S256");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(browsed.address, match, address)) << browsed.address;
  EXPECT_EQ(200, browsed.page.status);
  EXPECT_EQ("181", browsed.page.Header("Content-Length").value_or(""));
  EXPECT_EQ("text/html; charset=utf-8", browsed.page.Header("Content-Type").value_or(""));

  // The code went to the token endpoint with the verifier and the redirect address unescaped.
  int tokenRequests = 0;
  // The ordered JSON type keeps the keys in the order the program wrote them, so the name list
  // below checks that order as well as the set.
  for (const TalvoFake::Recorded& request : fake_->Requests()) {
    if (request.path != "/api/v1/auth/token") continue;
    ++tokenRequests;
    EXPECT_EQ("", request.Bearer());
    const Json body = Json::parse(request.body);
    std::vector<std::string> names;
    for (const auto& [name, value] : body.items()) names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"grant_type", "code", "code_verifier", "state", "redirect_uri"}), names);
    // Sixty-four characters falls within the 43 to 128 that PKCE allows for a verifier.
    EXPECT_EQ(64u, body["code_verifier"].get<std::string>().size());
    // The redirect address sent here must name the same port that the printed address carried
    // percent-encoded.
    EXPECT_EQ("http://127.0.0.1:" + match[1].str() + "/cb", body["redirect_uri"]);
  }
  EXPECT_EQ(1, tokenRequests);

  const Outcome status = Run({"status"});
  EXPECT_EQ(0, status.code);
  EXPECT_EQ(Line(kStatus), status.out);
  const Outcome json = Run({"auth", "status", "-o", "json"});
  EXPECT_EQ(Line(R"({"user":{"name":"Test Teacher","email":"teacher@talvo.example"},"scope":"terminal"})"),
            json.out);

  const Outcome logout = Run({"auth", "logout"});
  EXPECT_EQ(0, logout.code);
  EXPECT_EQ(Line("Logged out. This terminal's tokens are revoked."), logout.out);
  const Outcome after = Run({"auth", "status"});
  // Without a login, status exits with 4, writes nothing to standard output and writes the hint to
  // standard error.
  EXPECT_EQ(4, after.code);
  EXPECT_EQ("", after.out);
  EXPECT_EQ(Line(kNotLoggedIn), after.err);
}

TEST_P(SignIn, LoginThroughTheDesktopApplication) {
  const std::string login = fake_->IssueLogin();
  // The fake application answers with the login issued just above and keeps a record of its
  // connections in the test's data folder.
  FakeApp app(GetParam(), {"--reply", login}, (dataHome_ / "app-record").string(), Env());
  ASSERT_TRUE(app.started);
  // Without --web, login goes to the desktop application rather than the browser.
  const Outcome got = Run({"auth", "login"});
  EXPECT_EQ(0, got.code) << got.err;
  EXPECT_EQ(Lines({kAskingApp, kLoggedIn}), got.out);
  EXPECT_EQ("", got.err);
  // The probe's connection ends without a byte; the request's carries the login back.
  const std::vector<std::string> want = {"connected", "closed before answering", "connected", "answer right",
                                         "request 0e00 terminal-token", "reply " + std::to_string(login.size())};
  // The last entry ties the reply's byte count to the issued login's length.
  EXPECT_EQ(want, app.Record(want.size()));
  // What the application gave is the stored login.
  const Outcome status = Run({"auth", "status"});
  EXPECT_EQ(0, status.code) << status.err;
  EXPECT_EQ(Line(kStatus), status.out);
}

TEST_P(SignIn, StudentsScopeInFrench) {
  Browsed browsed;
  // -s adds the students:read scope, and --lang fr switches the page and the messages to French.
  const Outcome login = Login({"login", "-s", "--web", "--lang", "fr", "students:read"}, &browsed);
  EXPECT_EQ(0, login.code) << login.err;
  // The extra scope comes after the challenge method, with its colon percent-encoded as %3A.
  EXPECT_TRUE(browsed.address.ends_with("&code_challenge_method=S256&scope=students%3Aread")) << browsed.address;
  EXPECT_EQ(197u, browsed.page.body.size());
  // The French page spells its accented letter as an HTML character reference.
  EXPECT_NE(std::string::npos, browsed.page.body.find("connect&#233;")) << browsed.page.body;
  EXPECT_TRUE(login.out.ends_with(Line(
      "Connecté en tant que teacher@talvo.example. Le terminal apparaît dans Sécurité sous le nom « Terminal Talvo »."))) << login.out;
  // status, run without --lang, reports in English, and the scopes are joined by a space.
  EXPECT_EQ(Line("Logged in as Test Teacher (teacher@talvo.example). Scope: terminal students:read."),
            Run({"status"}).out);
}

TEST_P(SignIn, FailedCodeExchanges) {
  const struct {
    Answer answer;
    std::string message;
  } cases[] = {
      {Answer::Error(400, "invalid_grant"), "The sign-in expired or was already used. Run talvo auth login again."},
      {Answer{404, {}, {}, {}}, "The Talvo terminal is not available yet."},
      {Answer{500, {{"Content-Type", "text/html"}}, "<html>oops</html>", {}},
       "Talvo is unreachable right now. Try again in a moment."},
      {Answer::Error(400, "brand_new_code"), "Talvo refused: brand_new_code"},
  };
  for (const auto& c : cases) {
    // Set before each login, so that login's code exchange meets this case's answer.
    fake_->On("POST", "/api/v1/auth/token", c.answer);
    const Outcome login = Login({"auth", "login", "--web"});
    EXPECT_EQ(4, login.code) << c.message;
    EXPECT_EQ(Line(c.message), login.err);
    // A failed exchange stores no login, so status afterwards exits with 4.
    EXPECT_EQ(4, Run({"status"}).code) << "signed in after " << c.message;
  }
}

TEST_P(SignIn, LogoutThatTheServiceDidNotConfirmKeepsTheLogin) {
  // The api probe stores a login directly, with no browser involved.
  const Outcome saved = Probe({"save", fake_->IssueLogin()});
  ASSERT_EQ(Line("saved"), saved.out) << saved.err;
  fake_->On("POST", "/api/v1/auth/revoke", Answer{503, {}, {}, {}});
  const Outcome logout = Run({"logout"});
  // A revoke the service did not confirm exits with 1, prints only to standard error and leaves
  // the stored login in place.
  EXPECT_EQ(1, logout.code);
  EXPECT_EQ("", logout.out);
  EXPECT_EQ(Line("Not signed out on the server (Talvo is unreachable). This terminal stays signed in; try "
                 "again, or sign it out in Talvo › Security « Terminal Talvo »."),
            logout.err);
  const Outcome status = Run({"auth", "status"});
  EXPECT_EQ(0, status.code) << status.err;
  EXPECT_EQ(Line(kStatus), status.out);
}

TEST_P(SignIn, SessionPromptShowsTheRootAfterSigningOut) {
  TalvoFake::CourseRoutes courses(*fake_, TalvoFake::SeedCourses());
  const Outcome saved = Probe({"save", fake_->IssueLogin()});
  ASSERT_EQ(Line("saved"), saved.out) << saved.err;
  // The session reads its lines from a pipe: after cd the prompt shows /courses, and after /logout
  // it is back at the root.
  const Outcome got = TalvoE2e::Run(TalvoArgv(), "cd courses\n/logout\n", 120s, Env());
  EXPECT_NE(std::string::npos,
            got.out.find("talvo:/courses> " + Line("Logged out. This terminal's tokens are revoked.") + "talvo:/> "))
      << got.out << got.err;
}

TEST_P(SignIn, AuthAloneOrAnUnknownFormIsAUsageError) {
  // Subcommands are matched case by case, so "Login" with a capital is as much a usage error as
  // "auth" alone.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"auth"}, {"auth", "Login"}}) {
    const Outcome got = Run(words);
    EXPECT_EQ(1, got.code);
    EXPECT_EQ("", got.out);
    EXPECT_TRUE(got.err.starts_with("Usage: talvo")) << got.err;
  }
}

// BuildName names each instance Native or Windows; the Windows instance skips itself when no
// Windows build or Wine prefix is given.
INSTANTIATE_TEST_SUITE_P(Builds, SignIn, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
