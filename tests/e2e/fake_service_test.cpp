// The fake service itself, over real HTTP: scripting, recording and the token service that
// the program's end-to-end tests lean on. These use a free port, never the build's origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "assistant.h"
#include "child.h"
#include "course_data.h"
#include "demo_assistant.h"
#include "fake_service.h"
#include "http_client.h"

namespace TalvoE2e {
namespace {

using TalvoFake::Answer;
using TalvoFake::FakeService;
using Json = nlohmann::json;

// A verifier of the program's shape (64 characters) and its S256 challenge, worked out
// apart from the fake with Python's hashlib and base64.
const std::string kVerifier = "Qz7cY2m_0r-LpW4nEhT8vA1xKdF5sJ9uGbN3oZ6yRqIeXwMaHtClV0jUiPSg2k4B";
// IssueCode is given kChallenge and the exchange sends kVerifier, so the fake must accept this
// pair and refuse any other.
const std::string kChallenge = "oqahE0o4FViNeTMInrSzz1Vh5cheAhA1IiTOda0fvVk";

// Each test gets its own fake service on a free port. Get and Post add a bearer token only when
// one is given.
class FakeServiceTest : public ::testing::Test {
 protected:
  FakeService fake{{}};

  HttpReply Get(const std::string& path, const std::string& bearer = {}) {
    HttpRequest request{"GET", fake.Origin() + path};
    if (!bearer.empty()) request.headers.push_back("Authorization: Bearer " + bearer);
    return Http(request);
  }

  HttpReply Post(const std::string& path, const std::string& body, const std::string& bearer = {}) {
    HttpRequest request{"POST", fake.Origin() + path, {"Content-Type: application/json"}, body};
    if (!bearer.empty()) request.headers.push_back("Authorization: Bearer " + bearer);
    return Http(request);
  }

  HttpReply Renew(const std::string& refreshToken) {
    return Post("/api/v1/auth/token",
                Json{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}.dump());
  }

  // An authorization-code grant. state is always "s", and the verifier and redirect are what each
  // test varies.
  HttpReply Exchange(const std::string& code, const std::string& verifier, const std::string& redirect) {
    return Post("/api/v1/auth/token", Json{{"grant_type", "authorization_code"},
                                           {"code", code},
                                           {"code_verifier", verifier},
                                           {"state", "s"},
                                           {"redirect_uri", redirect}}
                                          .dump());
  }

  // Parses without exceptions, so an empty or non-JSON body gives "" instead of throwing.
  static std::string CodeOf(const HttpReply& reply) {
    const Json body = Json::parse(reply.body, nullptr, false);
    return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "";
  }
};

// Trace: the first two plain reads use the queue of two, then the 304 is used once, then the
// standing answer repeats. The path with the query has its own queue of one, and after that it
// falls to the built-in 401 for an unsigned request, as does any POST.
TEST_F(FakeServiceTest, QueuedAnswersGoInOrderThenTheStandingOneThenTheBuiltIn) {
  fake.On("GET", "/api/v1/tree", Answer::Json(200, R"({"n":1})"), 2);
  fake.On("GET", "/api/v1/tree", Answer{304, {{"ETag", "\"e7\""}}, "", {}});
  fake.Always("GET", "/api/v1/tree", Answer::Json(200, R"({"n":9})"));
  fake.On("GET", "/api/v1/tree?course=c%201", Answer::Error(409, "busy"));

  struct Step {
    std::string method, path;
    std::optional<std::string> sent;
    long status;
    std::string body;
  };
  const Step steps[] = {
      {"GET", "/api/v1/tree", {}, 200, R"({"n":1})"},
      {"GET", "/api/v1/tree?course=c%201", {}, 409, R"({"code":"busy"})"},
      {"GET", "/api/v1/tree", {}, 200, R"({"n":1})"},
      {"GET", "/api/v1/tree", {}, 304, ""},
      {"GET", "/api/v1/tree", {}, 200, R"({"n":9})"},
      {"GET", "/api/v1/tree", {}, 200, R"({"n":9})"},
      // The query is part of the path a script is for, and so is the method.
      {"GET", "/api/v1/tree?course=c%201", {}, 401, R"({"code":"invalid_token"})"},
      {"POST", "/api/v1/tree", "{}", 401, R"({"code":"invalid_token"})"},
  };
  for (const Step& step : steps) {
    // The fields are method, URL, headers and body. No token is sent, so whatever is not scripted
    // gets the built-in 401.
    const HttpReply reply = Http({step.method, fake.Origin() + step.path, {}, step.sent});
    EXPECT_EQ(step.status, reply.status) << step.method << " " << step.path;
    EXPECT_EQ(step.body, reply.body) << step.method << " " << step.path;
  }
}

TEST_F(FakeServiceTest, AnswersCarryTheirHeadersAndAJsonTypeByDefault) {
  // The answer's own Content-Type is kept, and an answer with none is sent as application/json.
  fake.On("GET", "/a", Answer{200, {{"ETag", "\"x\""}, {"Content-Type", "text/html"}}, "<p>", {}});
  fake.On("GET", "/b", Answer{201, {}, "{}", {}});
  const HttpReply a = Get("/a");
  EXPECT_EQ("\"x\"", a.Header("ETag").value_or(""));
  EXPECT_EQ("text/html", a.Header("Content-Type").value_or(""));
  EXPECT_EQ("<p>", a.body);
  const HttpReply b = Get("/b");
  EXPECT_EQ(201, b.status);
  EXPECT_EQ("application/json", b.Header("Content-Type").value_or(""));
}

TEST_F(FakeServiceTest, RecordsEveryRequestAsReceivedInArrivalOrder) {
  // The query goes as raw percent-encoded text, and the record must keep it unchanged.
  Http({"GET", fake.Origin() + "/api/v1/search?q=a%2Fb&x=%C3%A9", {"X-Probe: one", "accept: application/json"}});
  Http({"POST", fake.Origin() + "/api/v1/actions", {"Content-Type: application/json"}, R"({"k":"é"})"});
  Http({"DELETE", fake.Origin() + "/elsewhere"});
  const auto start = std::chrono::steady_clock::now();
  const HttpReply bare = Http({"POST", fake.Origin() + "/api/v1/conversation/stop"});  // no length, no body
  // The fake must answer a bodiless POST at once, without waiting for a body that never comes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(401, bare.status);

  const std::vector<TalvoFake::Recorded> seen = fake.Requests();
  // Refused requests are recorded too: four requests gave four entries.
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("/api/v1/search?q=a%2Fb&x=%C3%A9", seen[0].path);
  EXPECT_EQ("/api/v1/search", seen[0].PathOnly());
  // Header names match whatever their case, both in Header and in Values.
  EXPECT_EQ("one", seen[0].Header("x-probe").value_or(""));
  EXPECT_EQ(std::vector<std::string>{"application/json"}, seen[0].Values("Accept"));
  EXPECT_EQ(std::nullopt, seen[0].Header("REMOTE_ADDR")) << "the library's own entries are not headers";
  EXPECT_EQ("", seen[0].body);
  EXPECT_EQ("POST", seen[1].method);
  EXPECT_EQ(R"({"k":"é"})", seen[1].body);
  EXPECT_EQ("DELETE", seen[2].method);
  EXPECT_EQ("POST", seen[3].method);
  EXPECT_EQ(std::nullopt, seen[3].Header("Content-Length"));

  EXPECT_EQ(1, fake.Count("POST", "/api/v1/actions"));
  // Count compares the whole path with its query, so the search sent with a query does not count
  // for the bare path.
  EXPECT_EQ(0, fake.Count("GET", "/api/v1/search"));
  // Clear empties the record, and later requests are recorded again from scratch.
  fake.Clear();
  EXPECT_TRUE(fake.Requests().empty());
  Get("/x");
  EXPECT_EQ(1u, fake.Requests().size());
}

TEST_F(FakeServiceTest, ADelayHoldsTheHeadBackAndTheRequestIsStillRecorded) {
  using namespace std::chrono;
  // The two queued answers are used in order: the first is held for 1500 ms and the second for 300
  // ms.
  fake.On("GET", "/slow", Answer{200, {}, "late", milliseconds(1500)});
  fake.On("GET", "/slow", Answer{200, {}, "late", milliseconds(300)});

  const HttpReply cut = Http({"GET", fake.Origin() + "/slow", {}, {}, milliseconds(200)});
  // Status 0 here means no answer arrived before the client's 200 ms ran out.
  EXPECT_EQ(0, cut.status) << "a client's time-out must run out before the head comes";
  const auto start = steady_clock::now();
  const HttpReply waited = Get("/slow");
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ("late", waited.body);
  // The abandoned request is still counted, so both reads are recorded.
  EXPECT_EQ(2, fake.Count("GET", "/slow"));
}

TEST_F(FakeServiceTest, RoutesServeBeforeTheCatchAllAndMayPassRequestsOn) {
  const std::string login = Json::parse(fake.IssueLogin())["access_token"];
  // The route serves paths under "/api/v1/pages/". It checks Refusal first, so an unsigned request
  // gets the usual 401. Returning nullopt hands the request to the catch-all 404. substr(14) drops
  // "/api/v1/pages/", so "/api/v1/pages/p1/editable" gives "p1/editable".
  fake.Route("GET", "/api/v1/pages/", [this](const TalvoFake::Recorded& request) -> std::optional<Answer> {
    if (auto refused = fake.Refusal(request)) return refused;
    if (request.PathOnly() == "/api/v1/pages/missing/editable") return std::nullopt;
    return Answer::Json(200, R"({"page":")" + request.PathOnly().substr(14) + "\"}");
  });
  struct Case {
    std::string path, bearer;
    long status;
    std::string body;
  };
  // Within the API, an unknown path gives 401 without a valid token and not_found with one.
  // Outside it, the answer is a 404 with an empty body.
  const Case cases[] = {
      {"/api/v1/pages/p1/editable", login, 200, R"({"page":"p1/editable"})"},
      {"/api/v1/pages/p1/editable", "", 401, R"({"code":"invalid_token"})"},
      {"/api/v1/pages/missing/editable", login, 404, R"({"code":"not_found"})"},
      {"/api/v1/pages", login, 404, R"({"code":"not_found"})"},  // not under the route's folder
      {"/api/v1/anything", "", 401, R"({"code":"invalid_token"})"},
      {"/api/v1/anything", "at_unknown", 401, R"({"code":"invalid_token"})"},
      {"/api/v1/anything", login, 404, R"({"code":"not_found"})"},
      {"/api/v1", login, 404, ""},  // outside the API
      {"/Talvo/", "", 404, ""},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Get(c.path, c.bearer);
    EXPECT_EQ(c.status, reply.status) << c.path << " " << c.bearer;
    EXPECT_EQ(c.body, reply.body) << c.path << " " << c.bearer;
  }
}

TEST_F(FakeServiceTest, ALoginIsTheTokenAnswerAndOpensTheStatus) {
  const std::string text = fake.IssueLogin();
  const Json login = Json::parse(text);
  EXPECT_LT(text.size(), 300u) << "the Windows credential store holds at most 2,560 bytes";
  EXPECT_EQ("Bearer", login["token_type"]);
  // The refresh token must differ from the access token, and the login must open the status for
  // that access token.
  EXPECT_TRUE(login["expires_in"].is_number_integer());
  const std::string access = login["access_token"];
  EXPECT_TRUE(fake.IsActive(access));
  EXPECT_NE(access, login["refresh_token"].get<std::string>());

  const HttpReply status = Get("/api/v1/auth/status", access);
  EXPECT_EQ(200, status.status);
  EXPECT_EQ(Json::parse(R"({"user":{"name":"Test Teacher","email":"teacher@talvo.example"},"scope":"terminal"})"),
            Json::parse(status.body));
  // An empty session id asks for a new session. The second argument sets the scope, which the
  // status then reports.
  const Json other = Json::parse(fake.IssueLogin({}, "terminal students:read"));
  EXPECT_NE(login["session_id"], other["session_id"]);
  EXPECT_EQ("terminal students:read",
            Json::parse(Get("/api/v1/auth/status", other["access_token"]).body)["scope"]);
  EXPECT_EQ(401, Get("/api/v1/auth/status").status);
}

TEST_F(FakeServiceTest, ARefreshGivesNewTokensOfTheSameSessionOnce) {
  // A given session id is kept, and every renewal of that login keeps it too.
  const Json first = Json::parse(fake.IssueLogin("s-fixed"));
  EXPECT_EQ("s-fixed", first["session_id"]);

  const HttpReply renewed = Renew(first["refresh_token"]);
  ASSERT_EQ(200, renewed.status) << renewed.body;
  const Json second = Json::parse(renewed.body);
  EXPECT_EQ("s-fixed", second["session_id"]);
  EXPECT_NE(first["access_token"], second["access_token"]);
  EXPECT_NE(first["refresh_token"], second["refresh_token"]);
  // Renewals counts only successful refreshes.
  EXPECT_EQ(1, fake.Renewals());

  // A refresh token is used up by its renewal, and the access token issued beside it stops working
  // as well.
  const HttpReply reused = Renew(first["refresh_token"]);
  EXPECT_EQ(400, reused.status);
  EXPECT_EQ("invalid_grant", CodeOf(reused));
  EXPECT_EQ("invalid_token", CodeOf(Get("/api/v1/auth/status", first["access_token"])));
  EXPECT_EQ(200, Get("/api/v1/auth/status", second["access_token"]).status);
  EXPECT_EQ(200, Renew(second["refresh_token"]).status);
  EXPECT_EQ(2, fake.Renewals());
}

TEST_F(FakeServiceTest, TokenRequestsThatAreNoGrantAreRefused) {
  struct Case {
    std::string body, code;
  };
  // The cases are an unknown refresh token, an unknown code, a grant of another type, a missing or
  // non-string token, a body that is a JSON array or form-encoded, and an empty body.
  const Case cases[] = {
      {R"({"grant_type":"refresh_token","refresh_token":"rt_unknown"})", "invalid_grant"},
      {R"({"grant_type":"authorization_code","code":"c_unknown","code_verifier":"v","redirect_uri":"r"})",
       "invalid_grant"},
      {R"({"grant_type":"password"})", "unsupported_grant_type"},
      {R"({"grant_type":"refresh_token"})", "invalid_request"},
      {R"({"grant_type":"refresh_token","refresh_token":7})", "invalid_request"},
      {R"(["grant_type"])", "invalid_request"},
      {"grant_type=refresh_token", "invalid_request"},
      {"", "invalid_request"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Post("/api/v1/auth/token", c.body);
    EXPECT_EQ(400, reply.status) << c.body;
    EXPECT_EQ(c.code, CodeOf(reply)) << c.body;
  }
  // No refused request counts as a renewal.
  EXPECT_EQ(0, fake.Renewals());
}

TEST_F(FakeServiceTest, AnExpiredAccessTokenIsRefusedWhileItsRefreshStillWorks) {
  const Json login = Json::parse(fake.IssueLogin());
  // Only the access token expires. Its refresh token stays valid, as the renewal below shows.
  fake.ExpireAccess(login["access_token"]);
  EXPECT_FALSE(fake.IsActive(login["access_token"]));
  const HttpReply refused = Get("/api/v1/tree", login["access_token"]);
  EXPECT_EQ(401, refused.status);
  EXPECT_EQ("invalid_token", CodeOf(refused));
  // Even a revocation needs a live access token.
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}", login["access_token"])));
  const HttpReply renewed = Renew(login["refresh_token"]);
  ASSERT_EQ(200, renewed.status);
  EXPECT_TRUE(fake.IsActive(Json::parse(renewed.body)["access_token"]));
}

TEST_F(FakeServiceTest, ARevocationEndsEveryTokenOfTheSessionOnly) {
  const Json login = Json::parse(fake.IssueLogin());
  // Passing the first login's session id gives a second pair of tokens in the same session, so the
  // revocation below ends both pairs.
  const Json sameSession = Json::parse(fake.IssueLogin(login["session_id"]));
  const Json otherSession = Json::parse(fake.IssueLogin());

  const HttpReply revoked = Post("/api/v1/auth/revoke", "{}", login["access_token"]);
  EXPECT_EQ(204, revoked.status);
  EXPECT_EQ("", revoked.body);

  for (const Json* l : {&login, &sameSession}) {
    const HttpReply status = Get("/api/v1/auth/status", (*l)["access_token"]);
    EXPECT_EQ(401, status.status);
    EXPECT_EQ("token_revoked", CodeOf(status));
    const HttpReply renewal = Renew((*l)["refresh_token"]);
    EXPECT_EQ(400, renewal.status);
    EXPECT_EQ("token_revoked", CodeOf(renewal));
  }
  // A revoked token is recognised as revoked, token_revoked, while an unknown or missing token is
  // only invalid_token.
  const HttpReply again = Post("/api/v1/auth/revoke", "{}", login["access_token"]);
  EXPECT_EQ(401, again.status);
  EXPECT_EQ("token_revoked", CodeOf(again));
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}", "at_unknown")));
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}")));
  EXPECT_TRUE(fake.IsActive(otherSession["access_token"]));

  // RevokeSession ends a session directly, without a request, and a token of that session is then
  // reported as revoked.
  fake.RevokeSession(otherSession["session_id"]);
  EXPECT_EQ("token_revoked", CodeOf(Get("/api/v1/tree", otherSession["access_token"])));
  // Nothing in this test renewed a token, so the count stays 0.
  EXPECT_EQ(0, fake.Renewals());
}

TEST_F(FakeServiceTest, ACodeGivesAFreshSessionOnlyWithItsVerifierAndRedirect) {
  // The redirect must come back exactly as given when the code was issued.
  const std::string redirect = "http://127.0.0.1:50123/cb";
  const std::string good = fake.IssueCode(kChallenge, redirect);
  const HttpReply signedIn = Exchange(good, kVerifier, redirect);
  ASSERT_EQ(200, signedIn.status) << signedIn.body;
  const Json login = Json::parse(signedIn.body);
  EXPECT_EQ(200, Get("/api/v1/auth/status", login["access_token"]).status);
  EXPECT_EQ("invalid_grant", CodeOf(Exchange(good, kVerifier, redirect))) << "a code is used once";

  struct Case {
    std::string name, verifier, redirect;
  };
  // The cases are a verifier of the same length with one character changed, the challenge sent in
  // place of its verifier, the redirect percent-encoded, and another port.
  const Case refused[] = {
      {"another verifier", kVerifier.substr(1) + "A", redirect},
      {"the challenge as verifier", kChallenge, redirect},
      {"an escaped redirect", kVerifier, "http%3A%2F%2F127.0.0.1%3A50123%2Fcb"},
      {"another redirect port", kVerifier, "http://127.0.0.1:50124/cb"},
  };
  for (const Case& c : refused) {
    // Each case gets a fresh code. After the failed try, even the correct exchange is refused.
    const std::string code = fake.IssueCode(kChallenge, redirect);
    EXPECT_EQ("invalid_grant", CodeOf(Exchange(code, c.verifier, c.redirect))) << c.name;
    EXPECT_EQ("invalid_grant", CodeOf(Exchange(code, kVerifier, redirect)))
        << c.name << ": a failed exchange uses the code up";
  }
  // A code exchange with no code_verifier is refused like a wrong one.
  const std::string noVerifier = fake.IssueCode(kChallenge, redirect);
  EXPECT_EQ("invalid_grant",
            CodeOf(Post("/api/v1/auth/token",
                        Json{{"grant_type", "authorization_code"}, {"code", noVerifier}, {"redirect_uri", redirect}}
                            .dump())));

  // The third argument gives the code a scope, which the new session's status reports.
  const Json again = Json::parse(Exchange(fake.IssueCode(kChallenge, redirect, "terminal students:read"),
                                          kVerifier, redirect)
                                     .body);
  EXPECT_NE(login["session_id"], again["session_id"]);
  EXPECT_EQ("terminal students:read", Json::parse(Get("/api/v1/auth/status", again["access_token"]).body)["scope"]);
}

TEST_F(FakeServiceTest, RacingRenewalsOfOneRefreshTokenSucceedOnce) {
  // Four rounds of eight concurrent renewals of one refresh token. Exactly one per round may
  // succeed, so Renewals grows by one each round.
  constexpr int kCopies = 8;
  for (int round = 0; round < 4; ++round) {
    const std::string refresh = Json::parse(fake.IssueLogin())["refresh_token"];
    std::latch ready(kCopies);
    std::vector<HttpReply> replies(kCopies);
    std::vector<std::thread> copies;
    for (int i = 0; i < kCopies; ++i) {
      copies.emplace_back([&, i] {
        // Every thread blocks here until all kCopies have arrived, so the renewals go out as close
        // together as possible.
        ready.arrive_and_wait();
        // Each thread writes only its own slot, and the slots are read only after every join.
        replies[i] = Renew(refresh);
      });
    }
    for (std::thread& t : copies) t.join();
    int renewed = 0;
    for (const HttpReply& reply : replies) {
      if (reply.status == 200) {
        ++renewed;
      } else {
        EXPECT_EQ(400, reply.status) << reply.error;
        EXPECT_EQ("invalid_grant", CodeOf(reply));
      }
    }
    EXPECT_EQ(1, renewed) << "round " << round;
    EXPECT_EQ(round + 1, fake.Renewals());
  }
}

// The scripted assistant, read and driven as the program does, with a signed-in token.
class AssistantTest : public FakeServiceTest {
 protected:
  using Ordered = nlohmann::ordered_json;
  // The assistant routes are added to the base fixture's fake. token is initialised after them in
  // declaration order, and the fake itself is built first as part of the base.
  TalvoFake::AssistantRoutes assistant{fake};
  const std::string token = Json::parse(fake.IssueLogin())["access_token"];

  // With a tag, the read is conditional, and the fake answers 304 when nothing has changed.
  HttpReply Read(const std::string& etag = {}) {
    HttpRequest request{"GET", fake.Origin() + "/api/v1/conversation", {"Authorization: Bearer " + token}};
    if (!etag.empty()) request.headers.push_back("If-None-Match: " + etag);
    return Http(request);
  }

  HttpReply Send(const std::string& text, const Json& focus = nullptr) {
    // Ordered JSON keeps "message" before "client_id" in the posted body.
    Ordered body = {{"message", text}, {"client_id", "cli-0123456789abcdef"}};
    if (!focus.is_null()) body["focus"] = focus;
    return Post("/api/v1/conversation/messages", body.dump(), token);
  }

  // The job's state in an answer, or "304".
  static std::string StateOf(const HttpReply& reply) {
    // A 304 has no body to parse, so it is handled before any parsing.
    if (reply.status == 304) return "304";
    return Json::parse(reply.body)["job"]["state"];
  }

  // Reads until the job has left "queued" and "running"; the last document.
  Ordered Settled() {
    // At most 100 reads, 20 ms apart, which is about two seconds before the job counts as stuck.
    for (int i = 0; i < 100; ++i) {
      const Ordered document = Ordered::parse(Read().body);
      const std::string state = document["job"]["state"];
      if (state != "queued" && state != "running") return document;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the job never ended";
    return nullptr;
  }
};

TEST_F(AssistantTest, TheConversationIsReadConditionally) {
  // A message with no "id" key gets the next m-number, an explicit null leaves it with no id, and
  // the role defaults to assistant. The answer lists id, role and say in that order.
  assistant.Add(Ordered::parse(R"({"say":"Earlier."})"));
  assistant.Add(Ordered::parse(R"({"say":"Without an id.","id":null})"));
  assistant.Add(Ordered::parse(R"({"role":"user","id":"u-9","say":"Mine."})"));
  const HttpReply first = Read();
  ASSERT_EQ(200, first.status);
  EXPECT_EQ(R"({"messages":[{"id":"m1","role":"assistant","say":"Earlier."},)"
            R"({"role":"assistant","say":"Without an id."},{"id":"u-9","role":"user","say":"Mine."}],)"
            R"("job":{"state":"done"}})",
            first.body);
  const std::string tag = first.Header("ETag").value_or("");
  ASSERT_FALSE(tag.empty());

  const HttpReply same = Read(tag);
  EXPECT_EQ(304, same.status);
  EXPECT_EQ("", same.body);
  EXPECT_EQ(tag, same.Header("ETag").value_or(""));
  // A tag that does not match gives the full answer.
  EXPECT_EQ(200, Read("\"other\"").status);

  assistant.Add(Ordered::parse(R"({"say":"Later."})"));
  const HttpReply changed = Read(tag);
  EXPECT_EQ(200, changed.status);
  // value_or(tag) makes a missing ETag fail this check as well.
  EXPECT_NE(tag, changed.Header("ETag").value_or(tag));
  EXPECT_EQ(401, Get("/api/v1/conversation").status);

  // A second fake with ETags turned off answers in full every time and sends no ETag.
  FakeService plain{{}};
  TalvoFake::AssistantRoutes untagged(plain, {.etags = false});
  const std::string other = Json::parse(plain.IssueLogin())["access_token"];
  const HttpReply reply = Http({"GET", plain.Origin() + "/api/v1/conversation",
                                {"Authorization: Bearer " + other, "If-None-Match: " + tag}});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(std::nullopt, reply.Header("ETag"));
}

TEST_F(AssistantTest, APostedMessageGoesQueuedThenRunningThenGetsItsReply) {
  // Trace: one queued poll, then two running polls. The second running poll is unchanged, so it
  // gives 304. Next comes the failed end with its reason, and the poll after that is unchanged, so
  // it gives 304 again.
  assistant.Script({.messages = {Ordered::parse(R"({"say":"Hello."})"),
                                 Ordered::parse(R"({"id":"t1","table":{"columns":["A"],"cards":[]}})")},
                    .queuedPolls = 1,
                    .runningPolls = 2,
                    .state = "failed",
                    .reason = "overloaded"});
  const std::string before = Read().Header("ETag").value_or("");
  ASSERT_EQ(200, Send("hello", Json::parse(R"({"kind":"course","target_id":"alg-101"})")).status);

  // Each read is conditional on the last tag, as the program polls.
  std::string tag = before;
  std::vector<std::string> states;
  HttpReply last;
  for (int i = 0; i < 5; ++i) {
    last = Read(tag);
    states.push_back(StateOf(last));
    // A 304 carries the same tag, so the next read stays conditional on it.
    tag = last.Header("ETag").value_or(tag);
  }
  EXPECT_EQ((std::vector<std::string>{"queued", "running", "304", "failed", "304"}), states);
  // The user's message takes m1 and the scripted say m2, while the table keeps its own id t1.
  EXPECT_EQ(R"({"messages":[{"id":"m1","role":"user","say":"hello"},)"
            R"({"id":"m2","role":"assistant","say":"Hello."},)"
            R"({"id":"t1","role":"assistant","table":{"columns":["A"],"cards":[]}}],)"
            R"("job":{"state":"failed","reason":"overloaded"}})",
            Read().body);

  // With no script left the reply is empty, and the job's reason goes with the new work.
  ASSERT_EQ(200, Send("again").status);
  const Ordered settled = Settled();
  EXPECT_EQ(Ordered::parse(R"({"state":"done"})"), settled["job"]);
  // Four messages: the three earlier ones and "again". The empty reply adds none.
  EXPECT_EQ(4u, settled["messages"].size());

  // The cases are a non-string message, no message, a focus that is not an object, and a body that
  // is not JSON.
  for (const char* bad : {R"({"message":5})", R"({"client_id":"c"})", R"({"message":"x","focus":"f"})", "no"}) {
    const HttpReply refused = Post("/api/v1/conversation/messages", bad, token);
    EXPECT_EQ(400, refused.status) << bad;
  }
  EXPECT_EQ(401, Post("/api/v1/conversation/messages", R"({"message":"x"})").status);
  EXPECT_EQ(4u, Ordered::parse(Read().body)["messages"].size()) << "refused posts add nothing";
}

TEST_F(AssistantTest, AJobRunsForATimeOrUntilReleasedAndAStopMayEndIt) {
  using namespace std::chrono_literals;
  // The job runs for 400 ms of wall time, so a read after 450 ms finds it done.
  assistant.Script({.messages = {Ordered::parse(R"({"say":"Timed."})")}, .runningFor = 400ms});
  Send("timed");
  EXPECT_EQ("running", StateOf(Read()));
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ("done", StateOf(Read()));

  // A held job stays running until Release. A stop ends it only when endsOnStop is set.
  assistant.Script({.messages = {Ordered::parse(R"({"say":"Held."})")}, .held = true});
  Send("held");
  EXPECT_EQ("running", StateOf(Read()));
  EXPECT_EQ(200, Post("/api/v1/conversation/stop", "{}", token).status);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ("running", StateOf(Read())) << "a stop ends only work that ends on stop";
  assistant.Release();
  EXPECT_EQ("Held.", Settled()["messages"].back()["say"]);

  assistant.Script({.messages = {Ordered::parse(R"({"say":"Never."})")}, .held = true, .endsOnStop = true});
  Send("stoppable");
  EXPECT_EQ("running", StateOf(Read()));
  Post("/api/v1/conversation/stop", "{}", token);
  const Ordered stopped = Ordered::parse(Read().body);
  EXPECT_EQ("stopped", stopped["job"]["state"]);
  // A stopped job adds no reply, so the user's message stays last.
  EXPECT_EQ("user", stopped["messages"].back()["role"]);
  // Both stops are counted, the one that ended nothing included.
  EXPECT_EQ(2, assistant.Stops());
  EXPECT_EQ(2, fake.Count("POST", "/api/v1/conversation/stop"));
}

TEST_F(AssistantTest, ActionsAreReadAndConfirmedAsScripted) {
  int executed = 0;
  // The callback runs when act-1 is executed. The executed count shows that it runs once, however
  // many times act-1 is confirmed.
  const auto count = [&](const Ordered& action) {
    EXPECT_EQ("executed", action["status"]);
    ++executed;
  };
  const Ordered action = Ordered::parse(
      R"({"status":"ready_for_review","kind":"course_page","tier":"T1","proposal_hash":"h\"1","revision":7})");
  // An action given without an id gets the next act-number.
  EXPECT_EQ("act-1", assistant.Propose(action, {}, count));
  Ordered slashed = action;
  slashed["id"] = "act/2";
  // An id may contain a slash, and it is then read and confirmed at a path with that slash.
  assistant.Propose(slashed);
  assistant.Propose(Ordered::parse(R"({"id":"bare","status":"ready_for_review"})"));
  // The options shape the confirm answer: another status, no status (an empty object), an error
  // (409), or confirm_in_talvo (403), with its url when one is given.
  assistant.Propose(Ordered::parse(R"({"id":"other","status":"ready_for_review"})"), {.status = "pending"});
  assistant.Propose(Ordered::parse(R"({"id":"none","status":"ready_for_review"})"), {.status = std::nullopt});
  assistant.Propose(Ordered::parse(R"({"id":"late","status":"ready_for_review"})"), {.error = "proposal_expired"});
  assistant.Propose(Ordered::parse(R"({"id":"web","status":"ready_for_review"})"),
                    {.error = "confirm_in_talvo", .url = "/Talvo/?course=alg-101"});
  assistant.Propose(Ordered::parse(R"({"id":"webless","status":"ready_for_review"})"),
                    {.error = "confirm_in_talvo"});

  const HttpReply read = Get("/api/v1/actions/act-1", token);
  EXPECT_EQ(200, read.status);
  EXPECT_EQ(R"({"action":{"id":"act-1","status":"ready_for_review","kind":"course_page","tier":"T1",)"
            R"("proposal_hash":"h\"1","revision":7}})",
            read.body);
  EXPECT_EQ("act/2", Json::parse(Get("/api/v1/actions/act/2", token).body)["action"]["id"]);

  const std::string matching = R"({"proposal_hash":"h\u00221","revision":7})";
  // A null hash with revision 0 matches the actions proposed without either.
  const std::string empty = R"({"proposal_hash":null,"revision":0})";
  struct Case {
    std::string path, body;
    long status;
    std::string answer;  // the answer's "action" "status", or its whole body
  };
  // Against act/2, another hash, another revision or a missing revision each give 409, and act/2
  // stays open for the matching confirm.
  const Case cases[] = {
      {"/api/v1/actions/act-1/confirm", matching, 200, "executed"},
      {"/api/v1/actions/act-1/confirm", matching, 200, "executed"},  // the callback runs once
      {"/api/v1/actions/act/2/confirm", R"({"proposal_hash":"h\"2","revision":7})", 409,
       R"({"code":"proposal_expired"})"},
      {"/api/v1/actions/act/2/confirm", R"({"proposal_hash":"h\"1","revision":6})", 409,
       R"({"code":"proposal_expired"})"},
      {"/api/v1/actions/act/2/confirm", R"({"proposal_hash":"h\"1"})", 409, R"({"code":"proposal_expired"})"},
      {"/api/v1/actions/act/2/confirm", matching, 200, "executed"},
      {"/api/v1/actions/bare/confirm", empty, 200, "executed"},
      {"/api/v1/actions/other/confirm", empty, 200, "pending"},
      {"/api/v1/actions/none/confirm", empty, 200, "{}"},
      {"/api/v1/actions/late/confirm", empty, 409, R"({"code":"proposal_expired"})"},
      {"/api/v1/actions/web/confirm", empty, 403, R"({"code":"confirm_in_talvo","url":"/Talvo/?course=alg-101"})"},
      {"/api/v1/actions/webless/confirm", empty, 403, R"({"code":"confirm_in_talvo"})"},
      {"/api/v1/actions/missing/confirm", empty, 404, R"({"code":"not_found"})"},
      {"/api/v1/actions//confirm", empty, 404, R"({"code":"not_found"})"},
      {"/api/v1/actions/bare/confirm", "[]", 400, R"({"code":"bad_request"})"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Post(c.path, c.body, token);
    EXPECT_EQ(c.status, reply.status) << c.path << " " << c.body;
    const Json body = Json::parse(reply.body, nullptr, false);
    // When the body is not an object holding "action" with a "status", the whole body is compared
    // instead.
    const bool hasStatus = body.contains("action") && body["action"].contains("status");
    EXPECT_EQ(c.answer, hasStatus ? body["action"]["status"].get<std::string>() : reply.body)
        << c.path << " " << c.body;
  }
  EXPECT_EQ(1, executed);
  EXPECT_EQ("executed", assistant.Action("act-1")["status"]);
  EXPECT_EQ("pending", assistant.Action("other")["status"]);
  // An error answer leaves the action as proposed.
  EXPECT_EQ("ready_for_review", assistant.Action("late")["status"]);
  EXPECT_TRUE(assistant.Action("missing").is_null());
  EXPECT_EQ(404, Get("/api/v1/actions/missing", token).status);
  EXPECT_EQ(401, Get("/api/v1/actions/act-1").status);
  EXPECT_EQ(401, Post("/api/v1/actions/act-1/confirm", matching).status);
  // Only the confirm route takes a POST. A POST to the action itself is not found.
  EXPECT_EQ(404, Post("/api/v1/actions/act-1", matching, token).status) << "only confirm is served";
}

// The demo assistant over the seed courses: which words give which reply.
class DemoAssistantTest : public AssistantTest {
 protected:
  // Course routes over the seed courses. SetUp adds the demo assistant with no delay, so every
  // reply settles on the first reads.
  TalvoFake::CourseRoutes courses{fake, TalvoFake::SeedCourses()};
  void SetUp() override { TalvoFake::ServeDemoAssistant(assistant, courses, std::chrono::milliseconds(0)); }

  // Sends the text, waits for the job to end as done, and returns the last message, which is the
  // assistant's reply.
  Ordered Reply(const std::string& text, const Json& focus = nullptr) {
    EXPECT_EQ(200, Send(text, focus).status);
    const Ordered document = Settled();
    EXPECT_EQ("done", document["job"]["state"]) << text;
    return document["messages"].back();
  }
};

TEST_F(DemoAssistantTest, QuestionsGetASayAndATable) {
  const Ordered overview = Reply("What do I have?");
  EXPECT_EQ("assistant", overview["role"]);
  EXPECT_EQ("You have 5 courses. Ask me to open one, or to add a page.", overview["say"]);
  EXPECT_EQ(Ordered::parse(R"(["Course","Lessons","Pages"])"), overview["table"]["columns"]);
  EXPECT_EQ(Ordered::parse(R"({"label":"Algèbre 1","context":["4 lessons","10 pages"]})"),
            overview["table"]["cards"][0]);
  EXPECT_EQ(5u, overview["table"]["cards"].size());

  const Ordered course = Reply("what is in geometry?");
  EXPECT_EQ("Géométrie has 2 pages.", course["say"]);
  EXPECT_EQ(Ordered::parse(R"({"columns":["Part","Kind","Pages"],"cards":[)"
                           R"({"label":"Triangles","context":["section","0 pages"]},)"
                           R"({"label":"Pythagore","context":["activity","1 page"]},)"
                           R"({"label":"Contrôle","context":["evaluation","1 page"]}]})"),
            course["table"]);
  const Ordered empty = Reply("what is in atelier-b?");
  EXPECT_EQ("Atelier is empty so far.", empty["say"]);
  EXPECT_FALSE(empty.contains("table"));
}

TEST_F(DemoAssistantTest, ARequestToGoToACourseMovesThere) {
  const struct {
    std::string text, course;
  } cases[] = {
      {"Go to ALGEBRA", "alg-101"},
      {"ouvre le cours de Géométrie", "geo-7"},
      {"take me to history", "hist-5"},
      {"open atelier", "atelier-a"},
  };
  for (const auto& c : cases) {
    const Ordered reply = Reply(c.text);
    EXPECT_EQ(Ordered::parse(R"({"status":"ready","notebook_id":")" + c.course + "\"}"), reply["navigation"])
        << c.text;
    EXPECT_TRUE(reply["say"].get<std::string>().starts_with("Opening ")) << c.text;
  }
  // When no course is named, the reply has no navigation.
  EXPECT_FALSE(Reply("go somewhere else").contains("navigation")) << "no course named, no move";
}

TEST_F(DemoAssistantTest, APageRequestProposesAPageThatAppearsOnceConfirmed) {
  // The title comes from the text inside the « » quotes, and the page goes into a lesson of the
  // named course.
  const Ordered reply = Reply("Ajoute une nouvelle page « Révision rapide » dans Géométrie");
  EXPECT_EQ("Here is a draft page for Pythagore.", reply["say"]);
  ASSERT_EQ("ready_for_review", reply["action"]["status"]);
  const std::string id = reply["action"]["id"];
  const Ordered action = Ordered::parse(Get("/api/v1/actions/" + id, token).body)["action"];
  EXPECT_EQ("course_page", action["kind"]);
  EXPECT_EQ("T1", action["tier"]);
  EXPECT_EQ(Ordered::parse(R"({"title":"Révision rapide","course":"Géométrie","lesson":"Pythagore",)"
                           R"("after":"Théorème de Pythagore","visibility":"visible","block_count":3})"),
            action["preview"]["course_page"]);

  // The tree's ETag is taken before the confirm, so the conditional read below gets 200 only if
  // the course's contents changed.
  const HttpReply tree = Get("/api/v1/tree?course=geo-7", token);
  const Ordered confirm = {{"proposal_hash", action["proposal_hash"]}, {"revision", action["revision"]}};
  ASSERT_EQ(200, Post("/api/v1/actions/" + id + "/confirm", confirm.dump(), token).status);
  HttpRequest again{"GET", fake.Origin() + "/api/v1/tree?course=geo-7",
                    {"Authorization: Bearer " + token, "If-None-Match: " + tree.Header("ETag").value_or("")}};
  const HttpReply changed = Http(again);
  ASSERT_EQ(200, changed.status) << "the course's contents have a new tag";
  // The lesson at entries[1] now has two pages, with the new one second.
  const Json pages = Json::parse(changed.body)["entries"][1]["pages"];
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ("Révision rapide", pages[1]["title"]);
  const HttpReply text = Post("/api/v1/reads/page_content", Json{{"page_id", pages[1]["id"]}}.dump(), token);
  EXPECT_EQ("ok", Json::parse(text.body)["result"]["status"]);

  // Where the title and the place come from when the text does not say.
  const struct {
    std::string text;
    Json focus;
    std::string title, course, lesson;
  } cases[] = {
      {"add a page", nullptr, "Practice exercises", "Algèbre 1", "Fractions"},
      {"Create a new page called Warm-up. Thanks", nullptr, "Warm-up", "Algèbre 1", "Fractions"},
      {"new page named Drill in history", nullptr, "Drill", "Histoire/Géographie", "Antiquité"},
      {"add a page \"Équations, suite\"",
       Json::parse(R"({"kind":"course","target_id":"alg-101","path":{"course_id":"alg-101","activity_id":"act-a2-lin"}})"),
       "Équations, suite", "Algèbre 1", "Équations du premier degré"},
      {"nouvelle page",
       Json::parse(R"({"kind":"course","target_id":"alg-101","path":{"course_id":"alg-101","page_id":"pg-a3-video"}})"),
       "Practice exercises", "Algèbre 1", "Révisions"},
  };
  for (const auto& c : cases) {
    const Ordered proposed = Reply(c.text, c.focus);
    ASSERT_TRUE(proposed.contains("action")) << c.text;
    const Ordered summary = assistant.Action(proposed["action"]["id"])["preview"]["course_page"];
    EXPECT_EQ(c.title, summary["title"]) << c.text;
    EXPECT_EQ(c.course, summary["course"]) << c.text;
    EXPECT_EQ(c.lesson, summary["lesson"]) << c.text;
  }
  // A course with no lesson gets a refusal as its reply.
  EXPECT_EQ("Atelier has no lesson to add a page to yet.", Reply("add a page to atelier-b")["say"]);
}

TEST(FakeServicePort, APortInUseIsRefusedAtOnce) {
  FakeService first{{}};
  // A port already in use throws when the second service is built, not on its first request.
  EXPECT_THROW(FakeService({.port = first.Port()}), std::runtime_error);
  // The first one still has the port to itself.
  EXPECT_EQ(404, Http({"GET", first.Origin() + "/"}).status);
}

// The end-to-end tests serve the build's fixed origin one after another. Between two of them
// the system may lend a port of its ephemeral range to any connection or port-0 listener on
// the machine (to a connection that closes first, for its minute of TIME_WAIT too), and the
// next test cannot listen there.
TEST(FakeServicePort, TheBuildsOriginIsOutsideTheEphemeralPorts) {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  // The range file exists on Linux only. Elsewhere, or when it cannot be read, the test is
  // skipped.
  if (!(file >> low >> high)) GTEST_SKIP() << "the system's ephemeral port range is not readable";
  const int port = TalvoFake::PortOf(TALVO_SERVICE_ORIGIN);
  EXPECT_TRUE(port < low || port > high)
      << TALVO_SERVICE_ORIGIN << " lies in the ephemeral ports " << low << "-" << high
      << ": configure an origin with a port below " << low;
}

TEST(FakeServicePort, OriginsGiveTheirPort) {
  EXPECT_EQ(47613, TalvoFake::PortOf("http://127.0.0.1:47613"));
  EXPECT_EQ(8443, TalvoFake::PortOf("https://localhost:8443/"));
  EXPECT_EQ("localhost", TalvoFake::ParseOrigin("https://localhost:8443").host);
  // Refused origins: no port, no scheme, another scheme, a port over 65535, a non-digit port, no
  // host, a path, and an empty port.
  for (const char* bad : {"http://127.0.0.1", "127.0.0.1:80", "ftp://h:21", "http://h:65536",
                          "http://h:8o", "http://:80", "http://h:80/api", "http://h:"}) {
    EXPECT_THROW(TalvoFake::PortOf(bad), std::invalid_argument) << bad;
  }
}

TEST(FakeServiceHttps, ServesWithTheGivenCertificate) {
  // The directory is named after the process id, so two runs at once do not share files.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("fake-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // A self-signed certificate for localhost with a matching subjectAltName, so the client can
  // check the host name against it.
  const Outcome made = TalvoE2e::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                            "-keyout", key, "-out", cert});
  ASSERT_EQ(0, made.code) << made.err;

  FakeService fake({.host = "localhost", .certFile = cert, .keyFile = key});
  EXPECT_EQ("https://localhost:" + std::to_string(fake.Port()), fake.Origin());
  // With the certificate as its CA, the client completes the handshake, and the unsigned request
  // gets the usual 401.
  const HttpReply reply = Http({.url = fake.Origin() + "/api/v1/auth/status", .caFile = cert});
  EXPECT_EQ(401, reply.status) << reply.error;
  EXPECT_EQ(0, Http({.url = fake.Origin() + "/api/v1/auth/status"}).status)
      << "a certificate the client does not trust must fail";

  // A key file that does not exist fails at startup with runtime_error, and a certificate with no
  // key at all is invalid_argument.
  EXPECT_THROW(FakeService({.certFile = cert, .keyFile = (dir / "none.pem").string()}), std::runtime_error);
  EXPECT_THROW(FakeService({.certFile = cert}), std::invalid_argument);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace TalvoE2e
