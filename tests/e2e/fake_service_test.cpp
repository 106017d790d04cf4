// The fake service itself, over real HTTP: scripting, recording and the token service that
// the program's end-to-end tests lean on. These use a free port, never the build's origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "child.h"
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
const std::string kChallenge = "oqahE0o4FViNeTMInrSzz1Vh5cheAhA1IiTOda0fvVk";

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

  HttpReply Exchange(const std::string& code, const std::string& verifier, const std::string& redirect) {
    return Post("/api/v1/auth/token", Json{{"grant_type", "authorization_code"},
                                           {"code", code},
                                           {"code_verifier", verifier},
                                           {"state", "s"},
                                           {"redirect_uri", redirect}}
                                          .dump());
  }

  static std::string CodeOf(const HttpReply& reply) {
    const Json body = Json::parse(reply.body, nullptr, false);
    return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "";
  }
};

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
    const HttpReply reply = Http({step.method, fake.Origin() + step.path, {}, step.sent});
    EXPECT_EQ(step.status, reply.status) << step.method << " " << step.path;
    EXPECT_EQ(step.body, reply.body) << step.method << " " << step.path;
  }
}

TEST_F(FakeServiceTest, AnswersCarryTheirHeadersAndAJsonTypeByDefault) {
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
  Http({"GET", fake.Origin() + "/api/v1/search?q=a%2Fb&x=%C3%A9", {"X-Probe: one", "accept: application/json"}});
  Http({"POST", fake.Origin() + "/api/v1/actions", {"Content-Type: application/json"}, R"({"k":"é"})"});
  Http({"DELETE", fake.Origin() + "/elsewhere"});
  const auto start = std::chrono::steady_clock::now();
  const HttpReply bare = Http({"POST", fake.Origin() + "/api/v1/conversation/stop"});  // no length, no body
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(401, bare.status);

  const std::vector<TalvoFake::Recorded> seen = fake.Requests();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("/api/v1/search?q=a%2Fb&x=%C3%A9", seen[0].path);
  EXPECT_EQ("/api/v1/search", seen[0].PathOnly());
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
  EXPECT_EQ(0, fake.Count("GET", "/api/v1/search"));
  fake.Clear();
  EXPECT_TRUE(fake.Requests().empty());
  Get("/x");
  EXPECT_EQ(1u, fake.Requests().size());
}

TEST_F(FakeServiceTest, ADelayHoldsTheHeadBackAndTheRequestIsStillRecorded) {
  using namespace std::chrono;
  fake.On("GET", "/slow", Answer{200, {}, "late", milliseconds(1500)});
  fake.On("GET", "/slow", Answer{200, {}, "late", milliseconds(300)});

  const HttpReply cut = Http({"GET", fake.Origin() + "/slow", {}, {}, milliseconds(200)});
  EXPECT_EQ(0, cut.status) << "a client's time-out must run out before the head comes";
  const auto start = steady_clock::now();
  const HttpReply waited = Get("/slow");
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ("late", waited.body);
  EXPECT_EQ(2, fake.Count("GET", "/slow"));
}

TEST_F(FakeServiceTest, RoutesServeBeforeTheCatchAllAndMayPassRequestsOn) {
  const std::string login = Json::parse(fake.IssueLogin())["access_token"];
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
  EXPECT_TRUE(login["expires_in"].is_number_integer());
  const std::string access = login["access_token"];
  EXPECT_TRUE(fake.IsActive(access));
  EXPECT_NE(access, login["refresh_token"].get<std::string>());

  const HttpReply status = Get("/api/v1/auth/status", access);
  EXPECT_EQ(200, status.status);
  EXPECT_EQ(Json::parse(R"({"user":{"name":"Test Teacher","email":"teacher@talvo.example"},"scope":"terminal"})"),
            Json::parse(status.body));
  const Json other = Json::parse(fake.IssueLogin({}, "terminal students:read"));
  EXPECT_NE(login["session_id"], other["session_id"]);
  EXPECT_EQ("terminal students:read",
            Json::parse(Get("/api/v1/auth/status", other["access_token"]).body)["scope"]);
  EXPECT_EQ(401, Get("/api/v1/auth/status").status);
}

TEST_F(FakeServiceTest, ARefreshGivesNewTokensOfTheSameSessionOnce) {
  const Json first = Json::parse(fake.IssueLogin("s-fixed"));
  EXPECT_EQ("s-fixed", first["session_id"]);

  const HttpReply renewed = Renew(first["refresh_token"]);
  ASSERT_EQ(200, renewed.status) << renewed.body;
  const Json second = Json::parse(renewed.body);
  EXPECT_EQ("s-fixed", second["session_id"]);
  EXPECT_NE(first["access_token"], second["access_token"]);
  EXPECT_NE(first["refresh_token"], second["refresh_token"]);
  EXPECT_EQ(1, fake.Renewals());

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
  EXPECT_EQ(0, fake.Renewals());
}

TEST_F(FakeServiceTest, AnExpiredAccessTokenIsRefusedWhileItsRefreshStillWorks) {
  const Json login = Json::parse(fake.IssueLogin());
  fake.ExpireAccess(login["access_token"]);
  EXPECT_FALSE(fake.IsActive(login["access_token"]));
  const HttpReply refused = Get("/api/v1/tree", login["access_token"]);
  EXPECT_EQ(401, refused.status);
  EXPECT_EQ("invalid_token", CodeOf(refused));
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}", login["access_token"])));
  const HttpReply renewed = Renew(login["refresh_token"]);
  ASSERT_EQ(200, renewed.status);
  EXPECT_TRUE(fake.IsActive(Json::parse(renewed.body)["access_token"]));
}

TEST_F(FakeServiceTest, ARevocationEndsEveryTokenOfTheSessionOnly) {
  const Json login = Json::parse(fake.IssueLogin());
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
  const HttpReply again = Post("/api/v1/auth/revoke", "{}", login["access_token"]);
  EXPECT_EQ(401, again.status);
  EXPECT_EQ("token_revoked", CodeOf(again));
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}", "at_unknown")));
  EXPECT_EQ("invalid_token", CodeOf(Post("/api/v1/auth/revoke", "{}")));
  EXPECT_TRUE(fake.IsActive(otherSession["access_token"]));

  fake.RevokeSession(otherSession["session_id"]);
  EXPECT_EQ("token_revoked", CodeOf(Get("/api/v1/tree", otherSession["access_token"])));
  EXPECT_EQ(0, fake.Renewals());
}

TEST_F(FakeServiceTest, ACodeGivesAFreshSessionOnlyWithItsVerifierAndRedirect) {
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
  const Case refused[] = {
      {"another verifier", kVerifier.substr(1) + "A", redirect},
      {"the challenge as verifier", kChallenge, redirect},
      {"an escaped redirect", kVerifier, "http%3A%2F%2F127.0.0.1%3A50123%2Fcb"},
      {"another redirect port", kVerifier, "http://127.0.0.1:50124/cb"},
  };
  for (const Case& c : refused) {
    const std::string code = fake.IssueCode(kChallenge, redirect);
    EXPECT_EQ("invalid_grant", CodeOf(Exchange(code, c.verifier, c.redirect))) << c.name;
    EXPECT_EQ("invalid_grant", CodeOf(Exchange(code, kVerifier, redirect)))
        << c.name << ": a failed exchange uses the code up";
  }
  const std::string noVerifier = fake.IssueCode(kChallenge, redirect);
  EXPECT_EQ("invalid_grant",
            CodeOf(Post("/api/v1/auth/token",
                        Json{{"grant_type", "authorization_code"}, {"code", noVerifier}, {"redirect_uri", redirect}}
                            .dump())));

  const Json again = Json::parse(Exchange(fake.IssueCode(kChallenge, redirect, "terminal students:read"),
                                          kVerifier, redirect)
                                     .body);
  EXPECT_NE(login["session_id"], again["session_id"]);
  EXPECT_EQ("terminal students:read", Json::parse(Get("/api/v1/auth/status", again["access_token"]).body)["scope"]);
}

TEST_F(FakeServiceTest, RacingRenewalsOfOneRefreshTokenSucceedOnce) {
  constexpr int kCopies = 8;
  for (int round = 0; round < 4; ++round) {
    const std::string refresh = Json::parse(fake.IssueLogin())["refresh_token"];
    std::latch ready(kCopies);
    std::vector<HttpReply> replies(kCopies);
    std::vector<std::thread> copies;
    for (int i = 0; i < kCopies; ++i) {
      copies.emplace_back([&, i] {
        ready.arrive_and_wait();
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

TEST(FakeServicePort, APortInUseIsRefusedAtOnce) {
  FakeService first{{}};
  EXPECT_THROW(FakeService({.port = first.Port()}), std::runtime_error);
  // The first one still has the port to itself.
  EXPECT_EQ(404, Http({"GET", first.Origin() + "/"}).status);
}

TEST(FakeServicePort, OriginsGiveTheirPort) {
  EXPECT_EQ(47613, TalvoFake::PortOf("http://127.0.0.1:47613"));
  EXPECT_EQ(8443, TalvoFake::PortOf("https://localhost:8443/"));
  EXPECT_EQ("localhost", TalvoFake::ParseOrigin("https://localhost:8443").host);
  for (const char* bad : {"http://127.0.0.1", "127.0.0.1:80", "ftp://h:21", "http://h:65536",
                          "http://h:8o", "http://:80", "http://h:80/api", "http://h:"}) {
    EXPECT_THROW(TalvoFake::PortOf(bad), std::invalid_argument) << bad;
  }
}

TEST(FakeServiceHttps, ServesWithTheGivenCertificate) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("fake-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const Outcome made = TalvoE2e::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                            "-keyout", key, "-out", cert});
  ASSERT_EQ(0, made.code) << made.err;

  FakeService fake({.host = "localhost", .certFile = cert, .keyFile = key});
  EXPECT_EQ("https://localhost:" + std::to_string(fake.Port()), fake.Origin());
  const HttpReply reply = Http({.url = fake.Origin() + "/api/v1/auth/status", .caFile = cert});
  EXPECT_EQ(401, reply.status) << reply.error;
  EXPECT_EQ(0, Http({.url = fake.Origin() + "/api/v1/auth/status"}).status)
      << "a certificate the client does not trust must fail";

  EXPECT_THROW(FakeService({.certFile = cert, .keyFile = (dir / "none.pem").string()}), std::runtime_error);
  EXPECT_THROW(FakeService({.certFile = cert}), std::invalid_argument);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace TalvoE2e
