// The service client over a scripted transport and an in-memory login store.
#include "service/api.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

#include "service/api_error.h"

namespace TalvoCli {
namespace {

std::string Url(std::string_view path) { return std::string(Api::Origin).append(path); }

// A login as the token endpoint writes it; "expires_in" is a member the client must carry
// along untouched.
std::string LoginText(const std::string& access, const std::string& refresh,
                      const std::optional<std::string>& session) {
  // Builds the text by plain concatenation with no escaping, so a value written as
  // "a2\\r\\nX-Other: 1" in source becomes a JSON escape that parses to a real CR LF inside the
  // token. For example, LoginText("a1", "r1", "s1") gives
  // {"access_token":"a1","refresh_token":"r1","session_id":"s1", "expires_in": 3600}. The space
  // before "expires_in" matters: the renewal tests compare the stored text byte for byte with the
  // answer.
  std::string text = R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + '"';
  // Without a session the text has only the two tokens and "expires_in". The PairAndFamily table
  // shows such logins match each other only through an equal token pair.
  if (session) text += R"(,"session_id":")" + *session + '"';
  return text + R"(, "expires_in": 3600})";
}
const std::string kA1 = LoginText("a1", "r1", "s1");
// Shares session "s1" with kA1 but has different tokens, so it is the same family but not the same
// pair.
const std::string kA2 = LoginText("a2", "r2", "s1");  // a renewal of kA1
// Session "s2" differs from kA1's, so no comparison treats the two as related.
const std::string kB1 = LoginText("b1", "q1", "s2");  // another sign-in

// The exact header block the client is expected to send with a token: Authorization first, then
// Accept, each ending in CR LF. Tests compare whole strings, so order and line ends must match.
std::string Bearer(const std::string& access) {
  return "Authorization: Bearer " + access + "\r\nAccept: application/json\r\n";
}
// Token endpoint requests carry only Accept and never an Authorization line.
const std::string kTokenHeaders = "Accept: application/json\r\n";
std::string TokenBody(const std::string& refresh) {
  // The body a renewal is expected to send, with the refresh token as its only variable part.
  return R"({"grant_type":"refresh_token","refresh_token":")" + refresh + R"("})";
}
std::string Refusal(const std::string& code) { return R"({"code":")" + code + R"("})"; }

// The stored login and the per-user lock, in memory.
struct FakeStore {
  // Empty means nothing is stored. The fixture's Load returns it, Save sets it, and Delete resets
  // it, so tests can also change it directly to act as another copy of the program.
  std::optional<std::string> text;
  // Counters that tests assert on. For example, a request reads the store once without the lock,
  // and a renewal runs exactly one lock.
  int loads = 0, saves = 0, deletes = 0, lockRuns = 0;
  // locked is true only while an operation runs inside Coordinate. lockFails makes Coordinate
  // throw before running anything, and saveFails makes Save throw before writing.
  bool locked = false, lockFails = false, saveFails = false;

  // The lock is not reentrant: taking it while held is reported as a failure. Both the normal path
  // and the catch clear locked, so TearDown's check holds even when the operation throws.
  void Coordinate(const std::function<void()>& operation) {
    ++lockRuns;
    EXPECT_FALSE(locked) << "the lock was taken while held";
    // Throws before locked is set, so the operation never runs and there is nothing to release.
    // Tests expect this error to reach callers as code "unavailable" with status 0.
    if (lockFails) throw ApiError("unavailable", 0, std::nullopt);
    locked = true;
    try {
      operation();
    } catch (...) {
      locked = false;
      throw;
    }
    locked = false;
  }
  void Save(const std::string& login) {
    // Throws before counting or writing, so a failing save leaves text and saves as they were.
    if (saveFails) throw std::runtime_error("keyring");
    ++saves;
    text = login;
  }
};

// One request as the service saw it, with the state of the store when it was sent.
struct Request {
  std::string method, url;
  std::optional<std::string> headers, body;
  // Snapshot of the store taken when the request arrives and before any During action runs. Tests
  // use it to check whether the lock was held and whether a new login was already stored.
  bool locked = false;
  std::optional<std::string> stored;
};

// Stubs answer in order, each once; an unexpected request fails the test naming it.
class FakeTransport {
 public:
  struct Stub {
    std::string method, path;
    // Empty means the transport produced no response at all. This differs from a response with
    // status 0, which models a status that did not parse.
    std::optional<Win32::Response> response;
    // Runs after the stub is marked used and before its response is returned, so the recorded
    // request still shows the store as it was before the change.
    std::function<void()> during;  // runs while the request is "on the wire"
    bool used = false;

    // Returns the stub so calls can chain, for example On(...).Reply(401, ...).During(...). The
    // body defaults to empty and no ETag is set.
    Stub& Reply(std::int32_t status, std::string body = {}, std::optional<std::string> etag = {}) {
      response = Win32::Response{std::move(body), std::move(etag), status};
      return *this;
    }
    // On already leaves the response empty; this makes the no-response case explicit in case
    // tables.
    Stub& NoResponse() {
      response.reset();
      return *this;
    }
    Stub& During(std::function<void()> action) {
      during = std::move(action);
      return *this;
    }
  };

  // Holds a reference to the store. In the fixture the store is declared first, so it is built
  // before the transport and outlives it.
  explicit FakeTransport(FakeStore& store) : store_(store) {}

  Stub& On(std::string method, std::string path) {
    // Stubs live in a deque, so a reference returned here stays valid when later On calls append
    // more stubs. The case loops rely on this when they keep one stub and add another.
    return stubs_.emplace_back(Stub{std::move(method), std::move(path), {}, {}, false});
  }

  std::optional<Win32::Response> Serve(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& headers,
                                       const std::optional<std::string>& body) {
    // Every request is recorded before matching, including unexpected ones, so request counts
    // include requests that failed the test.
    requests.push_back({std::string(method), std::string(url), headers, body, store_.locked, store_.text});
    // Used stubs are skipped, so stubs left from earlier iterations of a case loop do not get in
    // the way. Matching is strictly in order: only the first unused stub is tried.
    for (Stub& stub : stubs_) {
      if (stub.used) continue;
      // A mismatch with the first unused stub stops the search instead of trying later stubs, so
      // requests must arrive in the order the stubs were added. The comparison uses the full URL,
      // so any query must match character for character.
      if (stub.method != method || Url(stub.path) != url) break;
      stub.used = true;
      if (stub.during) stub.during();
      return stub.response;
    }
    // A non-fatal failure. The client then sees no response and goes on, so the rest of the test
    // still runs.
    ADD_FAILURE() << "unexpected request " << method << " " << url;
    return std::nullopt;
  }

  // Run by TearDown after every fixture test. Some tests also call it midway to check a single
  // stub.
  void ExpectAllUsed() const {
    for (const Stub& stub : stubs_) {
      EXPECT_TRUE(stub.used) << "stub never used: " << stub.method << " " << stub.path;
    }
  }

  // Public so tests can inspect and clear it. Clearing it does not clear the stubs.
  std::vector<Request> requests;

 private:
  FakeStore& store_;
  std::deque<Stub> stubs_;
};

class ApiTest : public ::testing::Test {
 protected:
  // After each fixture test, every stub must have been consumed and the lock released.
  void TearDown() override {
    http.ExpectAllUsed();
    EXPECT_FALSE(store.locked);
  }

  /// A client as start-up makes it: its login is what the store holds.
  Api Client() { return Client(Api::Parse(store.text)); }
  // The login passed in is the client's in-memory copy, which may differ from what the store
  // holds; this lets tests set up another copy's changes. The port lambdas capture this, so the
  // client must not outlive the fixture.
  Api Client(std::optional<Json> login) {
    Api::Ports ports;
    ports.Send = [this](std::string_view method, std::string_view url,
                        const std::optional<std::string>& headers,
                        const std::optional<std::string>& body) {
      return http.Serve(method, url, headers, body);
    };
    ports.Load = [this] {
      // Counts each read so tests can show that a plain request reads the store without taking the
      // lock.
      ++store.loads;
      return store.text;
    };
    ports.Save = [this](const std::string& text) { store.Save(text); };
    ports.Delete = [this] {
      ++store.deletes;
      store.text.reset();
    };
    ports.Coordinate = [this](const std::function<void()>& operation) { store.Coordinate(operation); };
    return Api(std::move(login), std::move(ports));
  }

  // Discards the ETag the call reports. A missing ifNoneMatch means no If-None-Match header is
  // sent.
  static std::optional<Json> Get(Api& api, const std::string& path,
                                 const std::optional<std::string>& ifNoneMatch = {}) {
    std::optional<std::string> etag;
    return api.Send("GET", path, std::nullopt, ifNoneMatch, etag);
  }

  /// The error a call raises; fails the test when it raises none.
  template <class Call>
  static ApiError Raised(Call&& call) {
    // Only ApiError is caught; any other exception passes through. This is why a failing save is
    // checked with EXPECT_THROW for std::runtime_error instead.
    try {
      call();
    } catch (const ApiError& error) {
      return error;
    }
    ADD_FAILURE() << "no ApiError raised";
    // A placeholder so the function returns something after the failure has been recorded.
    return ApiError("", -1, std::nullopt);
  }

  FakeStore store;
  FakeTransport http{store};
};

// The table expects dot segments to be resolved before the prefix check, "%2e" and ".%2E" to count
// as dots, backslashes to count as separators, and the version segment to be matched
// case-sensitively. A "/api/v1" prefix that appears only in the query or fragment does not count.
TEST(ApiPath, OnlyPathsUnderTheFirstVersionPass) {
  struct Case {
    std::string path;
    bool v1;
  } cases[] = {
      {"/api/v1/tree", true},
      {"/api/v1/", true},
      {"/api/v1/tree?course=a/../../x", true},  // the query is not part of the path
      {"/api/v1/a/../tree", true},
      {"/api/v1/./tree", true},
      {"/../api/v1/tree", true},  // ".." cannot rise above the root
      {"/api/v1/.", true},
      {"/api/v1/x/..", true},
      {"/api/v1", false},
      {"/api/v1?x=/api/v1/", false},
      {"/api/v1#/", false},
      {"/api/v2/tree", false},
      {"/api/V1/tree", false},
      {"/api/v1/..", false},
      {"/api/v1/../v2/tree", false},
      {"/api/v1/actions/../../../Talvo/x", false},
      {"/api/v1/%2e%2e/v2", false},
      {"/api/v1/.%2E/v2", false},
      {"/api/v1/a/..\\..\\v2", false},
      {"/api//v1/tree", false},
      {"api/v1/tree", false},
      {"@elsewhere.example/api/v1/tree", false},
      {"", false},
  };
  // The streamed path names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(c.v1, ApiPath::IsV1(c.path)) << c.path;
}

// Expects the normalized path to be exactly what is sent. The query is kept verbatim, the fragment
// is dropped, "%2E" segments and dot segments are removed, backslashes become slashes, and a path
// that does not start with "/" yields none.
TEST(ApiPath, WhatIsCheckedIsWhatIsSent) {
  struct Case {
    std::string path;
    std::optional<std::string> sent;
  } cases[] = {
      {"/api/v1/tree?course=a/../b", "/api/v1/tree?course=a/../b"},
      {"/api/v1/a/../tree", "/api/v1/tree"},
      {"/api/v1/./x/%2E/y", "/api/v1/x/y"},
      {"/api\\v1\\tree", "/api/v1/tree"},
      {"/api/v1/tree#part", "/api/v1/tree"},
      {"/a/..", "/"},
      {"api/v1/tree", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sent, ApiPath::Normalize(c.path)) << c.path;
}

// The stub is registered under the normalized path, so it matches only if "x/.." is removed before
// sending.
TEST_F(ApiTest, ThePathIsSentWithoutItsDotSegments) {
  store.text = kA1;
  Api api = Client();
  http.On("GET", "/api/v1/tree").Reply(200, "{}");
  Get(api, "/api/v1/x/../tree");
  http.ExpectAllUsed();
}

TEST_F(ApiTest, ATokenThatWouldAddHeaderLinesCountsAsAbsent) {
  // Inside this raw string, \r\n is a JSON escape, so the parsed token holds a real CR LF that
  // would start a new header line.
  store.text = R"({"access_token":"a1\r\nX-Other: 1","refresh_token":"r1","session_id":"s1"})";
  Api api = Client();
  EXPECT_EQ("not_logged_in", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  // Nor does a revocation carry one.
  EXPECT_FALSE(api.RevokeOther("b1\r\nX-Other: 1", "q1"));
  // Neither the refused GET nor the refused revocation reaches the transport.
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, NotV1ComesBeforeTheStoreIsRead) {
  // Each path fails the version check either directly or after its ".." is resolved.
  for (const char* path : {"/api/v1", "/api/v2/x", "/api/v1/../x", "/api/v1/..?q=/api/v1/"}) {
    // The store is shared across iterations, so the read count is reset for each path.
    store.loads = 0;
    // With no login at all, a "not_v1" error shows the path check runs before anything about the
    // login.
    Api signedOut = Client(std::nullopt);
    const ApiError error = Raised([&] { Get(signedOut, path); });
    EXPECT_EQ("not_v1", error.Code) << path;
    EXPECT_EQ(0, error.Status);
    EXPECT_FALSE(error.Body);
    EXPECT_EQ(0, store.loads) << path;
  }
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, SignedOutSendsNothing) {
  Api api = Client();
  // Nothing is stored, so the client starts without a login and refuses before sending.
  const ApiError error = Raised([&] { api.Post("/api/v1/actions", std::nullopt); });
  EXPECT_EQ("not_logged_in", error.Code);
  EXPECT_EQ(0, error.Status);
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, ALoginOfAnotherSignInIsNeverAdopted) {
  store.text = kA1;
  Api api = Client();
  store.text = kB1;  // another copy signed in anew
  // The stored login has session "s2" while the client's has "s1". The test expects the client to
  // drop its own login rather than adopt the other one.
  EXPECT_EQ("not_logged_in", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_FALSE(api.Login);
  EXPECT_FALSE(api.LoggedIn());
  // The store still holds a login, but it is not this client's: it stays signed out.
  EXPECT_EQ("not_logged_in", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_EQ(kB1, store.text);
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, ALoginDeletedElsewhereSignsOut) {
  store.text = kA1;
  Api api = Client();
  store.text.reset();
  EXPECT_EQ("not_logged_in", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_FALSE(api.LoggedIn());
}

TEST_F(ApiTest, ARenewalByAnotherCopyIsAdoptedBeforeTheNextRequest) {
  // Both stubs are registered up front because matching is by order.
  store.text = kA1;
  Api api = Client();
  http.On("GET", "/api/v1/tree").Reply(200, "{}");
  http.On("GET", "/api/v1/tree").Reply(200, "{}");
  Get(api, "/api/v1/tree");
  // kA2 shares kA1's session, so the test expects it to be adopted at the next read, without a
  // token request.
  store.text = kA2;
  Get(api, "/api/v1/tree");
  ASSERT_EQ(2u, http.requests.size());
  EXPECT_EQ(Bearer("a1"), http.requests[0].headers);
  EXPECT_EQ(Bearer("a2"), http.requests[1].headers);
  EXPECT_EQ(Api::Parse(kA2), api.Login);
  EXPECT_EQ(2, store.loads);  // one read per request, no lock
  EXPECT_EQ(0, store.lockRuns);
}

TEST_F(ApiTest, ARequestCarriesItsHeadersAndEscapedBody) {
  store.text = kA1;
  Api api = Client();
  http.On("POST", "/api/v1/reads/search_page_content").Reply(200, "{}");
  http.On("GET", "/api/v1/tree?course=c%201").Reply(200, "{}");
  http.On("GET", "/api/v1/conversation").Reply(200, "{}");
  http.On("POST", "/api/v1/conversation/stop").Reply(200, "{}");
  std::optional<std::string> etag;
  api.Send("POST", "/api/v1/reads/search_page_content", Json{{"q", "<é> & 'x'"}}, std::nullopt, etag);
  // A given If-None-Match value is sent as-is after the bearer headers.
  api.Send("GET", "/api/v1/tree?course=c%201", std::nullopt, std::string("\"v7\""), etag);
  // An empty string still sends the header with an empty value, unlike a missing one.
  api.Send("GET", "/api/v1/conversation", std::nullopt, std::string(), etag);
  // A POST with no body is expected to send "{}".
  api.Post("/api/v1/conversation/stop", std::nullopt);

  ASSERT_EQ(4u, http.requests.size());
  const auto& search = http.requests[0];
  EXPECT_EQ("POST", search.method);
  EXPECT_EQ(Url("/api/v1/reads/search_page_content"), search.url);
  EXPECT_EQ(Bearer("a1"), search.headers);
  EXPECT_EQ(R"({"q":"\u003C\u00E9\u003E \u0026 \u0027x\u0027"})", search.body);
  EXPECT_EQ(Bearer("a1") + "If-None-Match: \"v7\"\r\n", http.requests[1].headers);
  EXPECT_FALSE(http.requests[1].body);
  EXPECT_EQ(Bearer("a1") + "If-None-Match: \r\n", http.requests[2].headers);  // empty is present
  EXPECT_EQ("{}", http.requests[3].body);  // a POST always carries a body
  EXPECT_EQ(Bearer("a1"), http.requests[3].headers);
}

TEST_F(ApiTest, AnswersGiveTheirNodeOrTheirError) {
  struct Case {
    std::string name;
    std::optional<std::int32_t> status;  // none: no response
    std::string body;
    std::optional<std::string> etag;
    std::optional<Json> result;  // for success
    std::string code;            // for failure
    std::optional<Json> errorBody;
  } cases[] = {
      {"200 empty", 200, "", {}, Json::object(), "", {}},
      {"200 not JSON", 200, "<html>ok</html>", {}, Json::object(), "", {}},
      {"200 null", 200, "null", {}, Json::object(), "", {}},
      {"200 array", 200, "[1,2]", {}, Json::parse("[1,2]"), "", {}},
      {"201 object with ETag", 201, R"({"id":"p1"})", "\"e1\"", Json::parse(R"({"id":"p1"})"), "", {}},
      {"204", 204, "", {}, Json::object(), "", {}},
      {"304 keeps what the caller has", 304, "", "\"e2\"", std::nullopt, "", {}},
      {"404 without code", 404, R"({"message":"gone"})", {}, {}, "not_available",
       Json::parse(R"({"message":"gone"})")},
      {"404 empty", 404, "", {}, {}, "not_available", {}},
      {"404 with its own code", 404, Refusal("no_course"), {}, {}, "no_course",
       Json::parse(Refusal("no_course"))},
      {"500 HTML", 500, "<html>down</html>", {}, {}, "unavailable", {}},
      {"429 with code and ETag", 429, R"({"code":"rate_limited","retry_after":30})", "\"e3\"", {},
       "rate_limited", Json::parse(R"({"code":"rate_limited","retry_after":30})")},
      {"a code that is not text", 400, R"({"code":7})", {}, {}, "unavailable", Json::parse(R"({"code":7})")},
      {"an error body that is an array", 403, R"(["code"])", {}, {}, "unavailable", Json::parse(R"(["code"])")},
      {"status that did not parse", 0, "", {}, {}, "unavailable", {}},
      {"no response", std::nullopt, "", {}, {}, "unavailable", {}},
  };
  store.text = kA1;
  for (const auto& c : cases) {
    // A fresh stub for each case. Stubs from earlier cases are already used and get skipped.
    auto& stub = http.On("GET", "/api/v1/tree");
    if (c.status) {
      stub.Reply(*c.status, c.body, c.etag);
    } else {
      stub.NoResponse();
    }
    // A new client each case, so no login state carries over between cases.
    Api api = Client();
    // Starts as "stale" so each case shows the ETag is overwritten or cleared, never left from
    // before.
    std::optional<std::string> etag = "stale";
    if (c.code.empty()) {
      EXPECT_EQ(c.result, api.Send("GET", "/api/v1/tree", std::nullopt, std::nullopt, etag)) << c.name;
    } else {
      const ApiError error =
          Raised([&] { api.Send("GET", "/api/v1/tree", std::nullopt, std::nullopt, etag); });
      EXPECT_EQ(c.code, error.Code) << c.name;
      // No response and an unparsed status both report status 0.
      EXPECT_EQ(c.status.value_or(0), error.Status) << c.name;
      EXPECT_EQ(c.errorBody, error.Body) << c.name;
    }
    EXPECT_EQ(c.etag, etag) << c.name;  // set for every status, cleared when there is none
  }
  EXPECT_EQ(kA1, store.text);
  // None of these answers, including 401-free errors like 429 and 403, leads to a renewal or a
  // lock.
  EXPECT_EQ(0, store.lockRuns);
}

TEST_F(ApiTest, InvalidTokenRenewsOnceAndRepeatsWithTheNewToken) {
  store.text = kA1;
  Api api = Client();
  // The order is: refusal, renewal under the lock with refresh token "r1", then one repeat with
  // the new token outside the lock.
  http.On("POST", "/api/v1/actions").Reply(401, Refusal("invalid_token"));
  http.On("POST", "/api/v1/auth/token").Reply(200, kA2);
  http.On("POST", "/api/v1/actions").Reply(201, R"({"id":"x"})");
  EXPECT_EQ(Json::parse(R"({"id":"x"})"), api.Post("/api/v1/actions", Json{{"kind", "page"}}));

  ASSERT_EQ(3u, http.requests.size());
  const auto& token = http.requests[1];
  EXPECT_EQ(Url("/api/v1/auth/token"), token.url);
  EXPECT_EQ(kTokenHeaders, token.headers);  // no bearer token
  EXPECT_EQ(TokenBody("r1"), token.body);
  EXPECT_TRUE(token.locked);
  const auto& repeat = http.requests[2];
  EXPECT_EQ(Bearer("a2"), repeat.headers);
  // The repeat is expected to carry the same body as the first request.
  EXPECT_EQ(http.requests[0].body, repeat.body);
  EXPECT_FALSE(repeat.locked);
  EXPECT_EQ(kA2, store.text);  // the answer's text as received, spaces and all
  EXPECT_EQ(Api::Parse(kA2), api.Login);
}

TEST_F(ApiTest, ASecondInvalidTokenIsRaisedAsIs) {
  store.text = kA1;
  Api api = Client();
  // The test expects the second refusal to be raised as it is, with its own 403 status and body,
  // without a second renewal: three requests and one lock in total.
  const std::string refused = R"({"code":"invalid_token","detail":"again"})";
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
  http.On("POST", "/api/v1/auth/token").Reply(200, kA2);
  http.On("GET", "/api/v1/tree").Reply(403, refused);
  const ApiError error = Raised([&] { Get(api, "/api/v1/tree"); });
  EXPECT_EQ("invalid_token", error.Code);
  EXPECT_EQ(403, error.Status);
  EXPECT_EQ(Json::parse(refused), error.Body);
  EXPECT_EQ(3u, http.requests.size());
  EXPECT_EQ(1, store.lockRuns);
}

TEST_F(ApiTest, ARenewalThatFailsLeavesTheFirstRefusal) {
  // Each case starts from a 401 invalid_token refusal. The test expects that first refusal to be
  // raised whatever the token endpoint does, and nothing to be saved.
  struct Case {
    std::string name;
    std::string login;
    std::optional<std::int32_t> status;  // of the token answer; none: no response
    std::string answer;
    bool deleted;  // the login is dead: deleted from the store and from memory
  } cases[] = {
      {"another sign-in answered", kA1, 200, kB1, false},
      {"no access token in the answer", kA1, 200, R"({"refresh_token":"r2","session_id":"s1"})", false},
      {"answer not JSON", kA1, 200, "<html>", false},
      {"an access token no request can carry", kA1, 200, LoginText("a2\\r\\nX-Other: 1", "r2", "s1"), false},
      {"a login without session, renewed", LoginText("a1", "r1", std::nullopt), 200,
       LoginText("a2", "r2", std::nullopt), false},
      {"invalid_grant", kA1, 400, Refusal("invalid_grant"), true},
      {"token_revoked", kA1, 401, Refusal("token_revoked"), true},
      {"another code", kA1, 400, Refusal("slow_down"), false},
      {"server failure", kA1, 500, "", false},
      {"no response", kA1, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    // The store is reset each case, but the transport keeps its stubs. Earlier cases' stubs are
    // used and skipped.
    store = FakeStore{};
    store.text = c.login;
    Api api = Client();
    http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
    auto& token = http.On("POST", "/api/v1/auth/token");
    if (c.status) {
      token.Reply(*c.status, c.answer);
    } else {
      token.NoResponse();
    }
    const ApiError error = Raised([&] { Get(api, "/api/v1/tree"); });
    EXPECT_EQ("invalid_token", error.Code) << c.name;
    EXPECT_EQ(401, error.Status) << c.name;
    EXPECT_EQ(Json::parse(Refusal("invalid_token")), error.Body) << c.name;
    EXPECT_EQ(0, store.saves) << c.name;
    // Only invalid_grant and token_revoked from the token endpoint remove the login, from the
    // store and from memory.
    if (c.deleted) {
      EXPECT_FALSE(store.text) << c.name;
      EXPECT_FALSE(api.LoggedIn()) << c.name;
      EXPECT_EQ("not_logged_in", Raised([&] { Get(api, "/api/v1/tree"); }).Code) << c.name;
    } else {
      EXPECT_EQ(c.login, store.text) << c.name;
      EXPECT_EQ(Api::Parse(c.login), api.Login) << c.name;
    }
  }
}

TEST_F(ApiTest, ALoginWithoutSessionRenewsOnlyToItsOwnPair) {
  const std::string login = LoginText("a1", "r1", std::nullopt);
  store.text = login;
  Api api = Client();
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
  // The answer parses to the same pair as the stored login, which is the only renewal a
  // session-less login accepts. The text is saved as received, trailing space included.
  http.On("POST", "/api/v1/auth/token").Reply(200, login + " ");
  http.On("GET", "/api/v1/tree").Reply(200, "{}");
  Get(api, "/api/v1/tree");
  EXPECT_EQ(login + " ", store.text);
}

TEST_F(ApiTest, ARenewalByAnotherCopyMeanwhileIsUsedWithoutAskingAgain) {
  store.text = kA1;
  Api api = Client();
  // During the first request another copy stores kA2, a renewal of the same session.
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token")).During([&] { store.text = kA2; });
  http.On("GET", "/api/v1/tree").Reply(200, "[]");
  EXPECT_EQ(Json::array(), Get(api, "/api/v1/tree"));
  // The test expects the repeat to use a2 from the store, with no token request and no save.
  EXPECT_EQ(Bearer("a2"), http.requests[1].headers);
  EXPECT_EQ(0, store.saves);
}

TEST_F(ApiTest, ASignOutElsewhereDuringTheRequestIsNotRenewed) {
  store.text = kA1;
  Api api = Client();
  // The store is emptied while the request is in flight. The test expects no renewal, the refusal
  // raised, and the client's login dropped.
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token")).During([&] { store.text.reset(); });
  EXPECT_EQ("invalid_token", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_FALSE(api.Login);
}

TEST_F(ApiTest, AStoreChangedBeforeTheSaveIsNotOverwritten) {
  store.text = kA1;
  Api api = Client();
  const std::string written = LoginText("a9", "r9", "s1");
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
  // Another login of the same session is written while the token request is in flight. The test
  // expects the client not to overwrite it and to raise the first refusal.
  http.On("POST", "/api/v1/auth/token").Reply(200, kA2).During([&] { store.text = written; });
  EXPECT_EQ("invalid_token", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_EQ(written, store.text);
  EXPECT_EQ(0, store.saves);
}

TEST_F(ApiTest, WithoutTheLockARefusalBecomesUnavailable) {
  store.text = kA1;
  // The failure this lock raises, "unavailable" with status 0, is what the test expects in place
  // of each refusal.
  store.lockFails = true;
  for (const std::string code : {"invalid_token", "token_revoked"}) {
    Api api = Client();
    // Stubs accumulate across the loop; each iteration's stub is the only unused one.
    http.On("GET", "/api/v1/tree").Reply(401, Refusal(code));
    const ApiError error = Raised([&] { Get(api, "/api/v1/tree"); });
    EXPECT_EQ("unavailable", error.Code) << code;
    EXPECT_EQ(0, error.Status) << code;
    EXPECT_EQ(kA1, store.text) << code;  // both logins stay as they were
    EXPECT_EQ(Api::Parse(kA1), api.Login) << code;
  }
}

TEST_F(ApiTest, WithoutARefreshTokenNothingIsRenewed) {
  // Without a refresh token, the test expects no token request: only the first request is sent.
  store.text = R"({"access_token":"a1","session_id":"s1"})";
  Api api = Client();
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
  EXPECT_EQ("invalid_token", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_EQ(1u, http.requests.size());
}

TEST_F(ApiTest, TokenRevokedForgetsTheLoginThatWasUsed) {
  store.text = kA1;
  Api api = Client();
  // The test expects token_revoked to delete the login from the store and memory under a single
  // lock.
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("token_revoked"));
  const ApiError error = Raised([&] { Get(api, "/api/v1/tree"); });
  EXPECT_EQ("token_revoked", error.Code);
  EXPECT_EQ(401, error.Status);
  EXPECT_EQ(Json::parse(Refusal("token_revoked")), error.Body);
  EXPECT_FALSE(store.text);
  EXPECT_FALSE(api.Login);
  EXPECT_EQ(1, store.lockRuns);
}

TEST_F(ApiTest, TokenRevokedLeavesALoginStoredMeanwhile) {
  for (const std::string& meanwhile : {kA2, kB1}) {
    store.text = kA1;
    Api api = Client();
    // Another copy stores a login while the request is in flight. It is not the one that was
    // refused, so the test expects it to stay stored while the client drops its own.
    http.On("GET", "/api/v1/tree").Reply(401, Refusal("token_revoked")).During([&] { store.text = meanwhile; });
    EXPECT_EQ("token_revoked", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
    EXPECT_EQ(meanwhile, store.text);
    EXPECT_FALSE(api.Login);
  }
}

TEST_F(ApiTest, TokenRevokedOnTheRepeatForgetsTheRenewedLogin) {
  store.text = kA1;
  Api api = Client();
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("invalid_token"));
  http.On("POST", "/api/v1/auth/token").Reply(200, kA2);
  // Here the refusal of the repeat applies to the renewed login kA2, which the test expects to be
  // deleted.
  http.On("GET", "/api/v1/tree").Reply(401, Refusal("token_revoked"));
  EXPECT_EQ("token_revoked", Raised([&] { Get(api, "/api/v1/tree"); }).Code);
  EXPECT_FALSE(store.text);
  EXPECT_FALSE(api.Login);
}

TEST_F(ApiTest, RevokeOtherDecidesByTheRevocationAndOneRenewal) {
  struct Answer {
    std::optional<std::int32_t> status;  // none: no response
    std::string body;
  };
  // Each case lists the exchanges in the order the stubs are registered and the requests must
  // arrive. gone is the value RevokeOther is expected to return.
  struct Case {
    std::string name;
    bool withRefresh;
    std::vector<std::pair<std::string, Answer>> exchanges;  // "revoke" or "token", in order
    bool gone;
  } cases[] = {
      {"204", true, {{"revoke", {204, ""}}}, true},
      {"200 without code", true, {{"revoke", {200, "{}"}}}, false},
      {"already revoked", true, {{"revoke", {400, Refusal("token_revoked")}}}, true},
      {"no response", true, {{"revoke", {std::nullopt, ""}}}, false},
      {"not JSON", true, {{"revoke", {500, "<html>"}}}, false},
      {"another code", true, {{"revoke", {400, Refusal("invalid_request")}}}, false},
      {"expired without refresh token", false, {{"revoke", {401, Refusal("invalid_token")}}}, false},
      {"expired, fresh token revokes", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {200, kA2}}, {"revoke", {204, ""}}}, true},
      {"expired, fresh token refused too", true,
       {{"revoke", {401, Refusal("invalid_token")}},
        {"token", {200, kA2}},
        {"revoke", {401, Refusal("invalid_token")}}},
       false},
      {"expired, grant dead", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {400, Refusal("invalid_grant")}}}, true},
      {"expired, grant revoked", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {400, Refusal("token_revoked")}}}, true},
      {"expired, token endpoint down", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {503, ""}}}, false},
      {"expired, token endpoint silent", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {std::nullopt, ""}}}, false},
      {"expired, token answer without access token", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {200, R"({"session_id":"s1"})"}}}, false},
      {"expired, fresh token no request can carry", true,
       {{"revoke", {401, Refusal("invalid_token")}}, {"token", {200, LoginText("a2\\r\\nX: 1", "r2", "s1")}}},
       false},
  };
  // Requests are cleared per case so indices start at 0. Stubs from earlier cases are already
  // used.
  for (const auto& c : cases) {
    http.requests.clear();
    for (const auto& [what, answer] : c.exchanges) {
      auto& stub = http.On("POST", what == "revoke" ? "/api/v1/auth/revoke" : "/api/v1/auth/token");
      if (answer.status) {
        stub.Reply(*answer.status, answer.body);
      } else {
        stub.NoResponse();
      }
    }
    // The client has no login, which shows the revocation uses only the tokens passed in.
    Api api = Client(std::nullopt);
    EXPECT_EQ(c.gone, api.RevokeOther("b1", c.withRefresh ? std::optional<std::string>("q1") : std::nullopt))
        << c.name;
    ASSERT_EQ(c.exchanges.size(), http.requests.size()) << c.name;
    EXPECT_EQ(Bearer("b1"), http.requests[0].headers) << c.name;
    // Revocations are expected to send "{}" as the body.
    EXPECT_EQ("{}", http.requests[0].body) << c.name;
    if (c.exchanges.size() > 1) {
      EXPECT_EQ(kTokenHeaders, http.requests[1].headers) << c.name;
      EXPECT_EQ(TokenBody("q1"), http.requests[1].body) << c.name;
    }
    if (c.exchanges.size() > 2) {
      // After a renewal, the second revocation is expected to use the fresh access token from the
      // token answer.
      EXPECT_EQ(Bearer("a2"), http.requests[2].headers) << c.name;
    }
    http.ExpectAllUsed();
  }
  EXPECT_EQ(0, store.saves);  // fresh tokens are stored nowhere
}

TEST_F(ApiTest, ReplaceLoginOverTheSameSignInRevokesNothing) {
  // With nothing stored, or with a login of the same session, no revocation is expected.
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional(kA1)}) {
    store.text = before;
    Api api = Client();
    EXPECT_TRUE(api.ReplaceLogin(kA2));
    EXPECT_EQ(kA2, store.text);
    EXPECT_EQ(Api::Parse(kA2), api.Login);
  }
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, ReplaceLoginRevokesAnotherSignInAfterStoring) {
  for (const bool revoked : {true, false}) {
    http.requests.clear();
    store.text = kB1;
    Api api = Client();
    // The stored kB1 is another sign-in's login, so replacing it is expected to revoke b1. The
    // revocation's outcome becomes the return value.
    http.On("POST", "/api/v1/auth/revoke").Reply(revoked ? 204 : 500);
    EXPECT_EQ(revoked, api.ReplaceLogin(kA1));
    ASSERT_EQ(1u, http.requests.size());
    EXPECT_EQ(Bearer("b1"), http.requests[0].headers);
    EXPECT_EQ(kA1, http.requests[0].stored);  // the new login was in place already
    // The revocation is expected to happen after the lock is released.
    EXPECT_FALSE(http.requests[0].locked);
    EXPECT_EQ(kA1, store.text);
    EXPECT_TRUE(api.LoggedIn());
  }
}

TEST_F(ApiTest, ReplaceLoginRefusesATextWithoutAccessToken) {
  store.text = kB1;
  Api api = Client();
  // Each text lacks a usable access token: it is not JSON, not an object, has a non-text token,
  // has no token, or has a token with CR LF.
  for (const std::string text : {"", "null", "[]", R"("a1")", "{", R"({"access_token":7})",
                                 R"({"refresh_token":"r1","session_id":"s1"})",
                                 R"({"access_token":"a1\r\nX-Other: 1","session_id":"s1"})"}) {
    const ApiError error = Raised([&] { api.ReplaceLogin(text); });
    EXPECT_EQ("not_logged_in", error.Code) << text;
    EXPECT_EQ(0, error.Status) << text;
  }
  EXPECT_EQ(kB1, store.text);
  EXPECT_EQ(Api::Parse(kB1), api.Login);
  // A refused text never takes the lock.
  EXPECT_EQ(0, store.lockRuns);
}

TEST_F(ApiTest, ReplaceLoginStoresNothingWhenTheLockOrTheStoreFails) {
  store.text = kB1;
  Api api = Client();
  store.lockFails = true;
  EXPECT_EQ("unavailable", Raised([&] { api.ReplaceLogin(kA1); }).Code);
  store.lockFails = false;
  store.saveFails = true;
  // The store's own failure is expected to pass through unchanged, not as an ApiError.
  EXPECT_THROW(api.ReplaceLogin(kA1), std::runtime_error);
  EXPECT_EQ(kB1, store.text);
  EXPECT_EQ(Api::Parse(kB1), api.Login);
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, LogoutRevokesAndDeletesUnderTheLock) {
  store.text = kA1;
  Api api = Client();
  http.On("POST", "/api/v1/auth/revoke").Reply(204);
  EXPECT_TRUE(api.Logout());
  EXPECT_FALSE(store.text);
  EXPECT_FALSE(api.LoggedIn());
  ASSERT_EQ(1u, http.requests.size());
  EXPECT_EQ(Bearer("a1"), http.requests[0].headers);
  // The revocation is expected to be sent while the lock is held.
  EXPECT_TRUE(http.requests[0].locked);
}

TEST_F(ApiTest, LogoutWithNothingOfOursStoredSendsNothing) {
  for (const std::optional<std::string>& stored : {std::optional<std::string>(), std::optional(kB1)}) {
    store.text = kA1;
    Api api = Client();
    // The store is changed after the client starts: either emptied, or holding another sign-in.
    store.text = stored;
    EXPECT_TRUE(api.Logout());
    EXPECT_FALSE(api.Login);
    EXPECT_EQ(stored, store.text);  // another sign-in's login is not ours to delete
  }
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ApiTest, LogoutThatIsNotConfirmedChangesNothing) {
  store.text = kA1;
  Api api = Client();
  // Without a confirmation from the service, the test expects Logout to return false and keep both
  // logins.
  http.On("POST", "/api/v1/auth/revoke").NoResponse();
  EXPECT_FALSE(api.Logout());
  EXPECT_EQ(kA1, store.text);
  EXPECT_EQ(Api::Parse(kA1), api.Login);

  store.lockFails = true;
  EXPECT_EQ("unavailable", Raised([&] { api.Logout(); }).Code);
  EXPECT_EQ(kA1, store.text);
  EXPECT_TRUE(api.LoggedIn());
}

TEST_F(ApiTest, LogoutOfARenewedLoginRevokesTheRenewedOne) {
  store.text = kA1;
  Api api = Client();
  // A renewal by another copy. The test expects logout to revoke the stored a2 rather than the a1
  // the client started with.
  store.text = kA2;
  http.On("POST", "/api/v1/auth/revoke").Reply(204);
  EXPECT_TRUE(api.Logout());
  EXPECT_EQ(Bearer("a2"), http.requests[0].headers);
  EXPECT_FALSE(store.text);
}

// Per the table, a pair needs an access token and equal tokens, with a null refresh token treated
// as absent but "" treated as a value. A family follows from an equal pair or from equal
// session_id values, compared case-sensitively and of any JSON type. Extra members are ignored.
TEST(ApiLogin, PairAndFamily) {
  const auto L = [](const char* text) { return Api::Parse(std::string(text)); };
  struct Case {
    const char *a, *b;
    bool pair, family;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","session_id":"s"})",
       R"({"session_id":"s","refresh_token":"r","access_token":"a","extra":1})", true, true},
      {R"({"access_token":"a","refresh_token":"r","session_id":"s"})",
       R"({"access_token":"a2","refresh_token":"r2","session_id":"s"})", false, true},
      {R"({"access_token":"a","session_id":"s"})", R"({"access_token":"a","session_id":"S"})", false, false},
      {R"({"access_token":"a"})", R"({"access_token":"a"})", true, true},
      {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":null})", true, true},
      {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":""})", false, false},
      {R"({"access_token":"a"})", R"({"access_token":"b"})", false, false},
      {R"({"refresh_token":"r","session_id":"s"})", R"({"refresh_token":"r","session_id":"s"})", false, true},
      {R"({"refresh_token":"r"})", R"({"refresh_token":"r"})", false, false},  // no access token in a
      {R"({"access_token":"a","session_id":5})", R"({"access_token":"a","session_id":5})", true, true},
      {R"({"access_token":"a","session_id":"s"})", nullptr, false, false},
      {nullptr, R"({"access_token":"a"})", false, false},
      {nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    // A null pointer in the table stands for no login.
    const auto a = c.a ? L(c.a) : std::nullopt, b = c.b ? L(c.b) : std::nullopt;
    const std::string name = std::string(c.a ? c.a : "none") + " / " + (c.b ? c.b : "none");
    EXPECT_EQ(c.pair, Api::SamePair(a, b)) << name;
    EXPECT_EQ(c.family, Api::SameFamily(a, b)) << name;
  }
}

TEST(ApiLogin, SignedInMeansATextAccessToken) {
  const auto signedIn = [](std::optional<Json> login) {
    // Empty ports are enough here, since LoggedIn is expected to look only at the login.
    return Api(std::move(login), Api::Ports{}).LoggedIn();
  };
  // An empty string still counts as signed in; only the type of access_token matters.
  EXPECT_TRUE(signedIn(Json::parse(R"({"access_token":""})")));
  EXPECT_FALSE(signedIn(Json::parse(R"({"access_token":null})")));
  EXPECT_FALSE(signedIn(Json::parse(R"({"access_token":1})")));
  EXPECT_FALSE(signedIn(Json::parse(R"({"refresh_token":"r"})")));
  EXPECT_FALSE(signedIn(std::nullopt));
}

TEST(ApiParse, NoneForAnythingButAValue) {
  EXPECT_FALSE(Api::Parse(std::nullopt));
  // The test expects Parse to be strict: trailing content, trailing commas and comments are
  // rejected, and "null" yields none like unparsable text.
  for (const std::string text : {"", "null", " null ", "{", "{\"a\":1,}", "[1] 2", "// x\n{}", "nul"}) {
    EXPECT_FALSE(Api::Parse(text)) << text;
  }
  // Values that are not objects are still returned, so callers must check for an access token
  // themselves.
  EXPECT_EQ(Json("t"), Api::Parse(std::string("\"t\"")));
  EXPECT_EQ(Json(3), Api::Parse(std::string("3")));
  EXPECT_EQ(Json::parse("[null]"), Api::Parse(std::string("[null]")));
  // 64 nested arrays parse; 65 are refused, which marks the expected nesting limit.
  EXPECT_TRUE(Api::Parse(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(Api::Parse(std::string(65, '[') + std::string(65, ']')));
}

}  // namespace
}  // namespace TalvoCli
