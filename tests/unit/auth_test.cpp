/*
 * Drives the auth command's login, logout and status forms against a scripted transport, an
 * in-memory token store and sign-in channels that record their calls. SetUp builds an Api whose
 * ports send through the FakeTransport and read, write and clear the `stored` string. It installs
 * that Api as Program::Service and clears Places and the course context; TearDown deletes any
 * Places built and puts the saved globals back. Each test sets the fixture's fields first (whether
 * the app runs, what it and the browser reply, what the transport answers), then calls Auth and
 * checks the exit code, each stream, the requests sent and the store.
 */
#include "service/auth.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "course/places.h"
#include "course_fakes.h"
#include "recording_out.h"
#include "service/api_error.h"
#include "shell/messages.h"

namespace TalvoCli {
namespace {

using Testing::FakeTransport;
using Testing::Line;
using Testing::RecordingOut;
using Words = std::vector<std::string>;

// The login both channels return by default; its access token differs from the stored test
// login's, so a successful login shows up as a changed store.
const std::string kFresh = R"({"access_token":"a2","refresh_token":"r2","session_id":"s2"})";
const std::string kStatusAnswer =
    R"({"user":{"name":"Ada","email":"ada@example.org"},"scope":"terminal"})";
// Only the email of the status answer is used here; with no user in the answer the sentence reads
// "Logged in as ." as the null-error test expects.
const std::string kLoggedIn = "Logged in as ada@example.org. The terminal appears in Security as « Terminal Talvo ».";

/// Program::Service over a scripted transport and an in-memory store, and sign-in channels
/// that record what they were asked.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Api::Ports ports;
    // Every request goes to the FakeTransport, which answers from its script and keeps the request
    // in transport.requests for later checks.
    ports.Send = [this](std::string_view method, std::string_view url, const std::optional<std::string>& headers,
                        const std::optional<std::string>& body) {
      return transport.Serve(method, url, headers, body);
    };
    // Load reads `stored` at call time, but Api::Parse below reads it only once, so a test that
    // empties the store must also clear Service->Login.
    ports.Load = [this] { return stored; };
    ports.Save = [this](const std::string& text) { stored = text; };
    ports.Delete = [this] { stored.reset(); };
    // Runs the operation at once on the calling thread.
    ports.Coordinate = [](const std::function<void()>& operation) { operation(); };
    // Built from the store as it is now, so the service starts signed in with the shared test
    // login.
    api_ = std::make_unique<Api>(Api::Parse(stored), std::move(ports));
    savedService_ = Program::Service;
    savedPlaces_ = Program::Places;
    savedHere_ = Program::Here;
    Program::Service = api_.get();
    // Null so that a login or logout that resets the tree builds a new Places, which TearDown
    // deletes.
    Program::Places = nullptr;
    Program::ResetCourseContext();
    Program::JsonOut = false;

    // Counts each question and answers with appRunning; false sends login to the browser channel.
    channels.Running = [this] {
      ++runningAsked;
      return appRunning;
    };
    // Records the request text and its time limit as one string, e.g. "terminal-token 130000", and
    // returns appReply; an empty appReply means the app gave no answer in time.
    channels.Request = [this](std::string_view request, std::int32_t limitMs) {
      requests.push_back(std::string(request) + " " + std::to_string(limitMs));
      return appReply;
    };
    // Records whether the students scope was asked for and returns browserReply.
    channels.Browser = [this](bool students) {
      browserRuns.push_back(students);
      return browserReply;
    };
  }
  void TearDown() override {
    // Places is null or was built during this test, so deleting it before restoring the saved
    // pointer frees only this test's tree.
    delete Program::Places;
    Program::Places = savedPlaces_;
    Program::Here = savedHere_;
    Program::Service = savedService_;
    Program::JsonOut = false;
  }

  int Auth(std::optional<std::string_view> word, const Words& words = {}) {
    return Program::Auth(word, words, channels);
  }

  FakeTransport transport;
  // Starts as the shared test login, whose access token a1 is the one the revoke during login
  // carries.
  std::optional<std::string> stored = std::string(Testing::kTestLogin);
  Program::AuthPorts channels;
  bool appRunning = true;
  std::optional<std::string> appReply = kFresh;
  std::string browserReply = kFresh;
  int runningAsked = 0;
  std::vector<std::string> requests;
  std::vector<bool> browserRuns;
  // Captures both streams for the fixture's life; loops make their own RecordingOut per case so
  // each case's output is checked by itself.
  RecordingOut out;

 private:
  std::unique_ptr<Api> api_;
  Api* savedService_ = nullptr;
  Places* savedPlaces_ = nullptr;
  Node* savedHere_ = nullptr;
};

// The app is asked once with no scope, its reply replaces the store, the old login is revoked,
// status supplies the email, and Here moves to the root of a new tree.
TEST_F(AuthTest, LoginThroughTheDesktopApplication) {
  transport.On("POST", "/api/v1/auth/revoke", 204);
  transport.Get("/api/v1/auth/status", kStatusAnswer);
  Node elsewhere;  // where the user stood before signing in
  Program::Here = &elsewhere;
  EXPECT_EQ(0, Auth("login"));
  EXPECT_EQ(Line("Asking Talvo for Windows: confirm « Allow the terminal? » in the app…") + Line(kLoggedIn),
            out.Stdout());
  EXPECT_EQ("", out.Stderr());
  // One app request: no scope, and a limit of 130000 ms.
  EXPECT_EQ(Words{"terminal-token 130000"}, requests);
  EXPECT_TRUE(browserRuns.empty());
  EXPECT_EQ(kFresh, stored);
  // The old login of another sign-in was revoked with its own token; the tree starts afresh.
  EXPECT_EQ("Authorization: Bearer a1\r\nAccept: application/json\r\n", transport.requests[0].headers);
  EXPECT_EQ(&Program::Places->Root, Program::Here);
  // Fails unless both scripted answers, revoke and status, were used.
  transport.ExpectAllUsed();
}

// The scope is asked for only when both -s and students:read are among the words, in either order
// and with other words between; either one alone, or another scope, gives the plain request.
TEST_F(AuthTest, TheStudentsScopeNeedsBothWords) {
  const struct {
    Words words;
    std::string request;
  } cases[] = {
      {{"-s", "students:read"}, "terminal-token students:read 130000"},
      {{"students:read", "x", "-s"}, "terminal-token students:read 130000"},
      {{"-s"}, "terminal-token 130000"},
      {{"students:read"}, "terminal-token 130000"},
      {{"-s", "students:write"}, "terminal-token 130000"},
  };
  // A declined reply ends each login at once, so only the request text matters and no transport
  // answers are needed.
  appReply = R"({"error":"declined"})";
  for (const auto& c : cases) {
    requests.clear();
    Auth("login", c.words);
    EXPECT_EQ(Words{c.request}, requests);
  }
}

// --web skips the app even while it runs, and a stopped app falls back to the browser; browserRuns
// {true, false} shows the first run carried the students scope. A browser timeout exits 4 with its
// message on stderr.
TEST_F(AuthTest, WebOrNoApplicationGoesThroughTheBrowser) {
  browserReply = R"({"error":"browser_timeout"})";
  EXPECT_EQ(4, Auth("login", {"--web", "-s", "students:read"}));
  EXPECT_TRUE(requests.empty());
  appRunning = false;
  EXPECT_EQ(4, Auth("login"));
  EXPECT_EQ((std::vector<bool>{true, false}), browserRuns);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ("", out.Stdout());
  const std::string timeout =
      "No sign-in came back from the browser in time. Run talvo auth login again, or open Talvo for "
      "Windows and run it there.";
  EXPECT_EQ(Line(timeout) + Line(timeout), out.Stderr());
  // Neither failed browser run touched the store.
  EXPECT_EQ(std::string(Testing::kTestLogin), stored);
}

// An empty reply means the app did not answer in time: exit 4, a hint to retry or use --web, and
// no fallback to the browser.
TEST_F(AuthTest, NoAnswerFromTheApplication) {
  appReply.reset();
  EXPECT_EQ(4, Auth("login"));
  EXPECT_EQ(Line("Talvo for Windows did not answer in time. Run talvo auth login again, or talvo auth login --web."),
            out.Stderr());
  EXPECT_TRUE(browserRuns.empty());
}

// Maps each app reply to an exit code and one stderr line: declined gives 2, every other failure
// 4. Error codes are compared exactly, so Declined is echoed as an unknown refusal, and a reply
// with no usable token, an empty one or one that is not JSON prints "?". scope_required fails even
// with an access token beside it.
TEST_F(AuthTest, FailedReplies) {
  const struct {
    std::string reply;
    int code;
    std::string message;
  } cases[] = {
      {R"({"error":"declined"})", 2, "Not allowed in Talvo for Windows."},
      {R"({"error":"not_signed_in"})", 4, "Talvo for Windows is not signed in. Sign in there first."},
      {R"({"error":"scope_required","access_token":"x"})", 4,
       "This needs your students' data: talvo auth login -s students:read (it lasts one working day)."},
      {R"({"error":"loopback_unavailable"})", 4,
       "This computer refused talvo a local sign-in listener (127.0.0.1). Next step: open Talvo for Windows, "
       "sign in there, then run talvo auth login (one press in the app). Or allow talvo.exe local connections "
       "and run talvo auth login --web again."},
      {R"({"error":"Declined"})", 4, "Talvo refused: Declined"},
      {R"({"error":"new_code"})", 4, "Talvo refused: new_code"},
      {R"({})", 4, "Talvo refused: ?"},
      {R"({"access_token":null})", 4, "Talvo refused: ?"},
      {"", 4, "Talvo refused: ?"},
      {"not json", 4, "Talvo refused: ?"},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case so each.Stderr() holds only this case's line.
    RecordingOut each;
    appReply = c.reply;
    EXPECT_EQ(c.code, Auth("login")) << c.reply;
    EXPECT_EQ(Line(c.message), each.Stderr()) << c.reply;
  }
  // No failed reply changed the store.
  EXPECT_EQ(std::string(Testing::kTestLogin), stored);
  // Replies of a shape that no application sends end the command as a failure of its own.
  for (const char* odd : {"[1]", R"({"error":5})", R"("text")"}) {
    appReply = odd;
    EXPECT_THROW(Auth("login"), std::runtime_error) << odd;
  }
}

// An access token holding CR LF, a control character, or a number instead of text is rejected as
// malformed by both channels before anything is stored or sent.
TEST_F(AuthTest, AReplyWhoseTokenNoRequestCanCarryIsMalformedAndChangesNothing) {
  // Stored, it would replace the working login and revoke it: the terminal would end signed out.
  const std::string replies[] = {
      R"({"access_token":"a2\r\nX-Injected: 1","refresh_token":"r2","session_id":"s2"})",
      R"({"access_token":"a2\u007f","refresh_token":"r2","session_id":"s2"})",
      R"({"access_token":7,"refresh_token":"r2","session_id":"s2"})",
  };
  for (const std::string& reply : replies) {
    // The same reply through the app and through --web.
    for (const bool web : {false, true}) {
      appReply = browserReply = reply;
      try {
        Auth("login", web ? Words{"--web"} : Words{});
        ADD_FAILURE() << "signed in with " << reply;
      } catch (const ApiError& error) {
        ADD_FAILURE() << error.Code << " for " << reply;
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("malformed")) << error.what();
      }
    }
  }
  EXPECT_EQ(std::string(Testing::kTestLogin), stored);
  EXPECT_TRUE(Program::Service->LoggedIn());
  // Neither a revoke nor a status request was made.
  EXPECT_TRUE(transport.requests.empty());
}

// A null error counts as no error: the reply is stored verbatim, and a status answer without a
// user leaves the email empty.
TEST_F(AuthTest, ANullErrorWithAnAccessTokenIsALogin) {
  appReply = R"({"error":null,"access_token":"a2","refresh_token":"r2","session_id":"s2"})";
  transport.On("POST", "/api/v1/auth/revoke", 204);
  transport.Get("/api/v1/auth/status", R"({"scope":"terminal"})");
  EXPECT_EQ(0, Auth("login"));
  EXPECT_EQ(appReply, stored);
  EXPECT_TRUE(out.Stdout().ends_with(Line("Logged in as . The terminal appears in Security as « Terminal Talvo »."))) << out.Stdout();
}

// A revoke answered 500 does not fail the login: exit 0 and the new login is stored, while a
// stderr line asks the user to end the old sign-in by hand.
TEST_F(AuthTest, PreviousLoginThatCouldNotBeRevokedIsReported) {
  transport.On("POST", "/api/v1/auth/revoke", 500);
  transport.Get("/api/v1/auth/status", kStatusAnswer);
  EXPECT_EQ(0, Auth("login"));
  EXPECT_EQ(Line("The previous terminal sign-in could not be ended on the server: sign it out in Talvo › Security."),
            out.Stderr());
  EXPECT_TRUE(out.Stdout().ends_with(Line(kLoggedIn)));
  EXPECT_EQ(kFresh, stored);
}

// Logout with revoke answered 503 exits 1 and keeps the store; answered 204 it exits 0, clears the
// store, signs the Api out and moves Here to a new root.
TEST_F(AuthTest, LogoutRevokedOrNot) {
  transport.On("POST", "/api/v1/auth/revoke", 503);
  EXPECT_EQ(1, Auth("logout"));
  EXPECT_EQ(Line("Not signed out on the server (Talvo is unreachable). This terminal stays signed in; try again, "
                 "or sign it out in Talvo › Security « Terminal Talvo »."),
            out.Stderr());
  EXPECT_EQ(std::string(Testing::kTestLogin), stored);

  Node elsewhere;
  Program::Here = &elsewhere;
  transport.On("POST", "/api/v1/auth/revoke", 204);
  EXPECT_EQ(0, Auth("logout"));
  EXPECT_EQ(Line("Logged out. This terminal's tokens are revoked."), out.Stdout());
  EXPECT_EQ(std::nullopt, stored);
  EXPECT_FALSE(Program::Service->LoggedIn());
  EXPECT_EQ(&Program::Places->Root, Program::Here);
}

// Extra words after status are ignored, an answer without a user prints an empty name and email,
// and with JsonOut set the body is printed as received.
TEST_F(AuthTest, StatusAsTextAndJson) {
  transport.Get("/api/v1/auth/status", kStatusAnswer);
  transport.Get("/api/v1/auth/status", R"({"scope":"x"})");
  transport.Get("/api/v1/auth/status", kStatusAnswer);
  EXPECT_EQ(0, Auth("status", {"ignored"}));
  EXPECT_EQ(0, Auth("status"));
  Program::JsonOut = true;
  EXPECT_EQ(0, Auth("status"));
  EXPECT_EQ(Line("Logged in as Ada (ada@example.org). Scope: terminal.") + Line("Logged in as  (). Scope: x.") +
                Line(kStatusAnswer),
            out.Stdout());
  // Each of the three scripted answers was consumed.
  transport.ExpectAllUsed();
}

// With neither stored text nor a Login, status throws the service's not_logged_in ApiError instead
// of printing a message.
TEST_F(AuthTest, StatusSignedOutIsTheServiceError) {
  stored.reset();
  // The Api parsed the store in SetUp, so its Login has to be cleared as well.
  Program::Service->Login.reset();
  try {
    Auth("status");
    ADD_FAILURE() << "no service error";
  } catch (const ApiError& error) {
    EXPECT_EQ("not_logged_in", error.Code);
  }
}

// No word, a wrongly cased Login and an unknown form each exit 1 with a usage line on stderr.
TEST_F(AuthTest, UsageForAnyOtherForm) {
  for (const std::optional<std::string_view> word : {std::optional<std::string_view>(), {"Login"}, {"whoami"}}) {
    RecordingOut each;
    EXPECT_EQ(1, Auth(word));
    EXPECT_TRUE(each.Stderr().starts_with("Usage: talvo")) << each.Stderr();
  }
}

}  // namespace
}  // namespace TalvoCli
