// The service client with the real transport, login store and per-user lock, in both builds,
// against the fake service on the build's service origin. The client is driven through
// talvo_api_probe, which starts as the program does and makes one call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_service.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using TalvoFake::Answer;
using TalvoFake::FakeService;
using TalvoFake::Recorded;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The resource's default body; ExpectOk expects the probe to print exactly this on one line.
const std::string kOk = R"({"ok":true})";

// Throws, and so fails the test, when the text is not JSON or lacks the member.
std::string Member(const std::string& login, const char* name) {
  return Json::parse(login).at(name).get<std::string>();
}

// Set once by the test; request handlers on the service's threads wait for it.
class Signal {
 public:
  // Releases every waiter at once, however many have arrived.
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  /// Counts one arrival and waits (bounded) until `arrivals` have come or Set was called.
  void Arrive(int arrivals) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    // The 60-second bound means a gate whose arrivals never come delays the test instead of
    // blocking it forever.
    changed_.wait_for(lock, 60s, [&] { return set_ || arrived_ >= arrivals; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  int arrived_ = 0;
};

class ServiceClient : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    // mkdtemp replaces the trailing XXXXXX in the buffer, so the string holds the new folder's
    // path afterwards.
    std::string folder = (std::filesystem::temp_directory_path() / "talvo-api-e2e-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(folder.data()));
    dataHome_ = folder;
    // The fake listens on the port of the origin the program was built against, so the probe's
    // requests reach it.
    fake_ = std::make_unique<FakeService>(
        FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
    // An API resource that checks the bearer token as the service does.
    fake_->Route("GET", "/api/v1/things", [this](const Recorded& request) -> std::optional<Answer> {
      // When Refusal has an answer for this request, that answer is sent; otherwise the resource
      // answers 200 with kOk.
      if (auto refused = fake_->Refusal(request)) return refused;
      return Answer::Json(200, kOk);
    });
    // The Windows store is the Wine prefix's, shared by the tests of the run.
    if (GetParam() == Build::Windows) Probe({"delete"});
  }

  void TearDown() override {
    if (IsSkipped()) return;
    // Deleted again so that later tests in the run find no login in the shared store.
    if (GetParam() == Build::Windows) Probe({"delete"});
    fake_.reset();
    // Errors while removing the folder are ignored; a leftover temporary folder does not fail a
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
  }

  std::vector<std::string> ProbeArgv(const std::vector<std::string>& words) const {
    return TalvoTest::ProbeArgv("api", words);
  }

  /// The native store lives in the test's own data folder, never the user's.
  Outcome Probe(const std::vector<std::string>& words) const {
    return TalvoE2e::Run(ProbeArgv(words), {}, 120s, {{"XDG_DATA_HOME", dataHome_.string()}});
  }

  void Save(const std::string& login) {
    const Outcome saved = Probe({"save", login});
    // On success the probe prints the line "saved"; otherwise stderr is shown with the failure.
    ASSERT_EQ(Line("saved"), saved.out) << saved.err;
  }

  /// The stored login text, none when nothing is stored.
  std::optional<std::string> Stored() const {
    const Outcome loaded = Probe({"load"});
    if (loaded.out == Line("none")) return std::nullopt;
    // load prints "login ", then the stored text, then a line end; the text between them is
    // returned unchanged.
    const std::string prefix = "login ", end = Line("");
    if (!loaded.out.starts_with(prefix) || !loaded.out.ends_with(end)) {
      ADD_FAILURE() << "load printed: " << loaded.out << loaded.err;
      // "?" differs from any real login, so a comparison against it fails as well.
      return "?";
    }
    return loaded.out.substr(prefix.size(), loaded.out.size() - prefix.size() - end.size());
  }

  std::vector<Recorded> Requests(std::string_view path) const {
    std::vector<Recorded> matching;
    for (Recorded& request : fake_->Requests()) {
      if (request.PathOnly() == path) matching.push_back(std::move(request));
    }
    return matching;
  }

  /// Bearer tokens of the requests to the resource, in order of arrival.
  std::vector<std::string> Bearers() const {
    std::vector<std::string> bearers;
    for (const Recorded& request : Requests("/api/v1/things")) bearers.push_back(request.Bearer());
    return bearers;
  }

  // A successful call exits with 0, prints the body as one line and writes nothing to stderr.
  void ExpectOk(const Outcome& got) const {
    EXPECT_EQ(0, got.code) << got.err;
    EXPECT_EQ(Line(kOk), got.out);
    EXPECT_EQ("", got.err);
  }

  std::unique_ptr<FakeService> fake_;
  std::filesystem::path dataHome_;
};

TEST_P(ServiceClient, ARequestCarriesTheStoredLoginsBearerToken) {
  const std::string login = fake_->IssueLogin();
  Save(login);
  ExpectOk(Probe({"get", "/api/v1/things"}));
  // From here the resource answers 304. When the probe sends If-None-Match "e1", it prints null.
  fake_->On("GET", "/api/v1/things", Answer{304, {{"ETag", "\"e2\""}}, "", {}});
  const Outcome unchanged = Probe({"get", "/api/v1/things", "\"e1\""});
  EXPECT_EQ(Line("null"), unchanged.out) << unchanged.err;
  fake_->On("POST", "/api/v1/things", Answer::Json(201, R"({"id":"n1"})"));
  const Outcome posted = Probe({"post", "/api/v1/things", R"({"q":"<é> & x"})"});
  EXPECT_EQ(Line(R"({"id":"n1"})"), posted.out) << posted.err;

  const auto requests = Requests("/api/v1/things");
  ASSERT_EQ(3u, requests.size());
  for (const Recorded& request : requests) {
    EXPECT_EQ("Bearer " + Member(login, "access_token"), request.Header("Authorization"));
    EXPECT_EQ("application/json", request.Header("Accept"));
  }
  EXPECT_FALSE(requests[0].Header("If-None-Match"));
  EXPECT_EQ("\"e1\"", requests[1].Header("If-None-Match"));
  EXPECT_EQ(R"({"q":"\u003C\u00E9\u003E \u0026 x"})", requests[2].body);
  EXPECT_EQ("application/json", requests[2].Header("Content-Type"));
  // A successful request leaves the stored login byte for byte as saved.
  EXPECT_EQ(login, Stored());
}

TEST_P(ServiceClient, StartUpTakesOnlyALoginObject) {
  struct Case {
    std::string stored, path, err;
    int code;
  } cases[] = {
      {"[1]", "/api/v1/things", "Not logged in. Run: talvo auth login", 4},
      {"{not json", "/api/v1/things", "Not logged in. Run: talvo auth login", 4},
      {R"({"access_token":"a"})", "/api/v1/../things", "Talvo refused: not_v1", 1},
  };
  // A stored value that is not an object, or not JSON, counts as not logged in, with exit code 4.
  // An object with only an access token is accepted, but the ".." path is refused. An empty
  // request list at the end shows none of the cases reached the service.
  for (const Case& c : cases) {
    Save(c.stored);
    const Outcome got = Probe({"get", c.path});
    EXPECT_EQ(c.code, got.code) << c.stored;
    EXPECT_EQ(Line(c.err), got.err) << c.stored;
    EXPECT_EQ("", got.out) << c.stored;
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_P(ServiceClient, InvalidTokenRenewsOnceAndRepeatsOnceWithTheNewToken) {
  const std::string login = fake_->IssueLogin();
  Save(login);
  fake_->ExpireAccess(Member(login, "access_token"));
  ExpectOk(Probe({"get", "/api/v1/things"}));

  // The login is renewed exactly once, with the refresh token and no bearer, and then the request
  // is repeated once with the new token. The session id stays the same.
  EXPECT_EQ(1, fake_->Renewals());
  const auto token = Requests("/api/v1/auth/token");
  ASSERT_EQ(1u, token.size());
  EXPECT_EQ(Json({{"grant_type", "refresh_token"}, {"refresh_token", Member(login, "refresh_token")}}),
            Json::parse(token[0].body));
  EXPECT_EQ("", token[0].Bearer());
  const auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(Member(login, "session_id"), Member(*stored, "session_id"));
  EXPECT_EQ((std::vector<std::string>{Member(login, "access_token"), Member(*stored, "access_token")}),
            Bearers());
}

TEST_P(ServiceClient, ARenewedLoginIsStoredAsReceived) {
  const std::string login = fake_->IssueLogin();
  Save(login);
  fake_->ExpireAccess(Member(login, "access_token"));
  // The service's own layout and a member the program does not know are kept as sent.
  std::string renewed = fake_->IssueLogin(Member(login, "session_id"));
  // Adds an unknown member and a line break inside, and appends a trailing newline. Equality with
  // Stored therefore shows the bytes were kept rather than written out again.
  renewed = "{ \"note\": \"é\\u00e9\",\n  " + renewed.substr(1) + "\n";
  fake_->On("POST", "/api/v1/auth/token", Answer::Json(200, renewed));
  ExpectOk(Probe({"get", "/api/v1/things"}));
  EXPECT_EQ(renewed, Stored());
  // And the next run uses it.
  ExpectOk(Probe({"get", "/api/v1/things"}));
  // The second run sends the renewed token without renewing again.
  EXPECT_EQ(Member(renewed, "access_token"), Bearers().back());
}

TEST_P(ServiceClient, ARefusedRenewalDeletesTheLogin) {
  // Both refusal codes must delete the login. Clear resets what the fake recorded, so the bearer
  // count below covers this round only.
  for (const std::string code : {"invalid_grant", "token_revoked"}) {
    const std::string login = fake_->IssueLogin();
    Save(login);
    fake_->ExpireAccess(Member(login, "access_token"));
    fake_->On("POST", "/api/v1/auth/token", Answer::Error(400, code));
    fake_->Clear();
    const Outcome refused = Probe({"get", "/api/v1/things"});
    EXPECT_EQ(4, refused.code) << code;
    EXPECT_EQ(Line("Authentication required. Run: talvo auth login"), refused.err) << code;
    EXPECT_FALSE(Stored()) << code;
    const Outcome next = Probe({"get", "/api/v1/things"});
    EXPECT_EQ(4, next.code) << code;
    EXPECT_EQ(Line("Not logged in. Run: talvo auth login"), next.err) << code;
    EXPECT_EQ(1u, Bearers().size()) << code;  // the second run sent nothing
  }
}

TEST_P(ServiceClient, TokenRevokedForgetsTheLogin) {
  const std::string login = fake_->IssueLogin();
  Save(login);
  // A revoked session gets its own message and deletes the login, and no renewal is tried.
  fake_->RevokeSession(Member(login, "session_id"));
  const Outcome refused = Probe({"get", "/api/v1/things"});
  EXPECT_EQ(4, refused.code);
  EXPECT_EQ(Line("This terminal was signed out (Security). Run: talvo auth login"), refused.err);
  EXPECT_FALSE(Stored());
  EXPECT_EQ(0, fake_->Count("POST", "/api/v1/auth/token"));
}

TEST_P(ServiceClient, ARenewalByAnotherCopyIsAdoptedWithinTheRun) {
  const std::string login = fake_->IssueLogin();
  const std::string access = Member(login, "access_token");
  Save(login);
  fake_->ExpireAccess(access);
  // The other copy's renewal lands while this copy's request is on its way.
  const std::string renewed = fake_->IssueLogin(Member(login, "session_id"));
  auto saved = std::make_shared<Signal>();
  fake_->Route("GET", "/api/v1/things", [this, saved, access](const Recorded& request) -> std::optional<Answer> {
    // 1000 arrivals never come, so only Set releases the request that carries the old token.
    if (request.Bearer() == access) saved->Arrive(1000);
    return std::nullopt;
  });

  Outcome got;
  std::thread copy([&] { got = Probe({"get", "/api/v1/things"}); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (Bearers().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  Save(renewed);
  saved->Set();
  copy.join();

  ExpectOk(got);
  EXPECT_EQ((std::vector<std::string>{access, Member(renewed, "access_token")}), Bearers());
  // The client picks up the login saved by the other copy instead of renewing on its own.
  EXPECT_EQ(0, fake_->Count("POST", "/api/v1/auth/token"));
  EXPECT_EQ(renewed, Stored());
}

TEST_P(ServiceClient, EightCopiesRefusedAtOnceRenewOnce) {
  constexpr int kCopies = 8;
  const std::string login = fake_->IssueLogin();
  const std::string access = Member(login, "access_token");
  Save(login);
  fake_->ExpireAccess(access);
  // Every copy's first request is held until all have arrived, so all are refused together.
  auto gate = std::make_shared<Signal>();
  fake_->Route("GET", "/api/v1/things", [gate, access](const Recorded& request) -> std::optional<Answer> {
    // Every old-token request waits until all eight have arrived. The copies are therefore refused
    // together and compete for the single renewal.
    if (request.Bearer() == access) gate->Arrive(kCopies);
    return std::nullopt;
  });

  std::vector<Outcome> outcomes(kCopies);
  std::vector<std::thread> copies;
  for (Outcome& outcome : outcomes) {
    // Each thread writes to its own element. The vector is sized beforehand, so those references
    // stay valid.
    copies.emplace_back([&] { outcome = Probe({"get", "/api/v1/things"}); });
  }
  for (std::thread& copy : copies) copy.join();

  for (const Outcome& outcome : outcomes) ExpectOk(outcome);
  EXPECT_EQ(1, fake_->Renewals());
  EXPECT_EQ(1, fake_->Count("POST", "/api/v1/auth/token"));
  const auto stored = Stored();
  ASSERT_TRUE(stored);
  const std::vector<std::string> bearers = Bearers();
  // Each copy sends twice: once with the old token and once with the single renewed token.
  ASSERT_EQ(2u * kCopies, bearers.size());
  EXPECT_EQ(kCopies, std::count(bearers.begin(), bearers.end(), access));
  EXPECT_EQ(kCopies, std::count(bearers.begin(), bearers.end(), Member(*stored, "access_token")));
}

TEST_P(ServiceClient, ReplacingAndSigningOutRevokeOnTheService) {
  const std::string before = fake_->IssueLogin();
  const std::string fresh = fake_->IssueLogin();
  Save(before);
  // replace prints yes, and the older login's access token is no longer active on the service.
  const Outcome replaced = Probe({"replace", fresh});
  EXPECT_EQ(Line("yes"), replaced.out) << replaced.err;
  EXPECT_EQ(fresh, Stored());
  EXPECT_FALSE(fake_->IsActive(Member(before, "access_token")));

  const Outcome out = Probe({"logout"});
  EXPECT_EQ(Line("yes"), out.out) << out.err;
  EXPECT_FALSE(Stored());
  EXPECT_FALSE(fake_->IsActive(Member(fresh, "access_token")));
  // Each revocation is authorised with the token being revoked, the older one first.
  const auto revocations = Requests("/api/v1/auth/revoke");
  ASSERT_EQ(2u, revocations.size());
  EXPECT_EQ(Member(before, "access_token"), revocations[0].Bearer());
  EXPECT_EQ(Member(fresh, "access_token"), revocations[1].Bearer());
}

TEST_P(ServiceClient, ASignOutThatTheServiceDoesNotConfirmKeepsTheLogin) {
  const std::string login = fake_->IssueLogin();
  Save(login);
  // A 500 answer to the revocation makes logout print no and keep the login stored.
  fake_->On("POST", "/api/v1/auth/revoke", Answer::Json(500, "{}"));
  const Outcome out = Probe({"logout"});
  EXPECT_EQ(Line("no"), out.out) << out.err;
  EXPECT_EQ(login, Stored());
}

// Every test runs once for each build; BuildName names the instances.
INSTANTIATE_TEST_SUITE_P(Builds, ServiceClient, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
