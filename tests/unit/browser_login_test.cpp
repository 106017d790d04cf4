/*
 * Checks the browser sign-in's building blocks one at a time, then whole runs. The pure functions
 * encode Base64url, build the sign-in address, pick the code out of the loopback callback's
 * request head, percent-decode values, write the answer page, and turn the token endpoint's
 * response into the JSON text the login reads. The Run tests plug in ports for the loopback
 * listener, the browser opener and the sender: once with no listener, once with a real listener, a
 * thread that calls back like a browser, and a sender that records the token request and returns
 * nothing.
 */
#include "service/browser_login.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/loopback.h"
#include "platform/secure_random.h"
#include "recording_out.h"
#include "service/api.h"
#include "shell/messages.h"
#include "text/html.h"

namespace TalvoCli {
namespace {

const std::string kOpening = "Opening your browser to sign in. If it does not open, visit:";

// A member of the sign-in address's query as written there (state and challenge need no
// decoding; the redirect's port is read from its escaped form).
std::string QueryValue(const std::string& address, const std::string& name) {
  // Looks for "&name=", so only members after the first can be found; client, the first, never is.
  const std::size_t at = address.find("&" + name + "=");
  if (at == std::string::npos) return {};
  // The 2 steps over the '&' and the '='.
  const std::size_t start = at + name.size() + 2;
  // When no '&' follows, npos minus start still reaches the end of the address.
  return address.substr(start, address.find('&', start) - start);
}
std::string RedirectPort(const std::string& address) {
  const std::string redirect = QueryValue(address, "redirect_uri");
  const std::size_t at = redirect.find("127.0.0.1%3A");
  if (at == std::string::npos) return {};
  const std::size_t start = at + 12;
  return redirect.substr(start, redirect.find('%', start) - start);
}

// Base64url without padding: '-' and '_' take the places of '+' and '/', and two zero bytes give
// three characters.
TEST(BrowserLogin, Base64UrlOfBytes) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},            // "+/8=" in standard Base64
      {"\xff\xff\xfe", "___-"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, BrowserLogin::Base64Url(c.bytes)) << c.text;
}

TEST(BrowserLogin, ChallengeIsTheS256OfTheVerifier) {
  // The pair of RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
            BrowserLogin::Base64Url(Platform::Sha256(verifier)));
  // Without padding, 48 bytes give 64 characters and 32 bytes give 43 (32 × 4 / 3, rounded up).
  EXPECT_EQ(64u, BrowserLogin::Base64Url(Platform::SecureRandomBytes(48)).size());
  EXPECT_EQ(43u, BrowserLogin::Base64Url(Platform::SecureRandomBytes(32)).size());
  // Two draws of 32 random bytes are expected to differ.
  EXPECT_NE(Platform::SecureRandomBytes(32), Platform::SecureRandomBytes(32));
}

TEST(BrowserLogin, SignInAddress) {
  const std::string base =
      "https://talvo.example/desktop/connect?client=terminal&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
      "50123%2Fcb&state=STATE-_x&code_challenge=CHAL_-y&code_challenge_method=S256";
  EXPECT_EQ(base, BrowserLogin::SignInAddress("https://talvo.example", 50123, "STATE-_x", "CHAL_-y", false));
  EXPECT_EQ(base + "&scope=students%3Aread",
            BrowserLogin::SignInAddress("https://talvo.example", 50123, "STATE-_x", "CHAL_-y", true));
  EXPECT_EQ("http://127.0.0.1:1/cb", BrowserLogin::RedirectAddress(1));
}

// Only an exact "GET /cb?" request line ending in " HTTP/1.1" with single spaces is accepted;
// path, method, version and member names are case-sensitive, and the state must equal the expected
// one exactly. When a member repeats, the last value wins; members without '=' are skipped, an
// empty code is still a code, and each raw non-ASCII byte becomes '?'.
TEST(BrowserLogin, CallbackRequestLines) {
  const std::string state = "s1";
  const auto head = [](const std::string& line) { return line + "\r\nHost: x\r\n\r\n"; };
  const struct {
    std::string head;
    std::optional<std::string> code;
  } cases[] = {
      {head("GET /cb?code=c1&state=s1 HTTP/1.1"), "c1"},
      {head("GET /cb?state=s1&code=c1 HTTP/1.1"), "c1"},
      {"GET /cb?code=c1&state=s1 HTTP/1.1", "c1"},  // no line end at all
      {head("GET /cb?code=a b&state=s1 HTTP/1.1"), "a b"},  // the query may hold spaces
      {head("GET /cb?code=%41%2b+&state=%73%31 HTTP/1.1"), "A++"},
      {head("GET /cb?code=\xC3\xA9&state=s1 HTTP/1.1"), "??"},  // raw bytes read as ASCII
      {head("GET /cb?code=1&code=2&state=s1&state=s2&state=s1 HTTP/1.1"), "2"},
      {head("GET /cb?x&=y&code=&state=s1 HTTP/1.1"), ""},
      {head("GET /cb?code=" + std::string(64, '\xF0') + "&state=s1 HTTP/1.1"), std::string(64, '?')},
      {head("GET /cb?code=c1&state=S1 HTTP/1.1"), std::nullopt},
      {head("GET /cb?code=c1&state=s1 HTTP/1.0"), std::nullopt},
      {head("GET /cb?code=c1&state=s1 http/1.1"), std::nullopt},
      {head("GET /cb?code=c1&state=s1  HTTP/1.1 "), std::nullopt},
      {head("POST /cb?code=c1&state=s1 HTTP/1.1"), std::nullopt},
      {head("GET /CB?code=c1&state=s1 HTTP/1.1"), std::nullopt},
      {head("GET /cb/?code=c1&state=s1 HTTP/1.1"), std::nullopt},
      {head("GET /cb?CODE=c1&state=s1 HTTP/1.1"), std::nullopt},
      {head("GET /cb?code=c1 HTTP/1.1"), std::nullopt},
      {head("GET /cb?state=s1 HTTP/1.1"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, BrowserLogin::CallbackCode(c.head, state)) << c.head;
}

// The length limit counts UTF-16 units after decoding: 64 four-byte characters are 128 units and
// 256 bytes and pass, while one more letter makes 129 and fails; likewise 128 ASCII letters pass
// and 129 fail.
TEST(BrowserLogin, CodeOfAtMost128Utf16Units) {
  const auto line = [](const std::string& code) { return "GET /cb?code=" + code + "&state=s HTTP/1.1\r\n\r\n"; };
  const std::string emoji = "%F0%9F%98%80";  // two units
  std::string units128, units129 = "x";
  for (int i = 0; i < 64; ++i) units128 += emoji;
  units129 += units128;
  EXPECT_EQ(128u * 2, BrowserLogin::CallbackCode(line(units128), "s")->size());
  EXPECT_EQ(std::nullopt, BrowserLogin::CallbackCode(line(units129), "s"));
  EXPECT_TRUE(BrowserLogin::CallbackCode(line(std::string(128, 'c')), "s"));
  EXPECT_FALSE(BrowserLogin::CallbackCode(line(std::string(129, 'c')), "s"));
}

// '+' stays as it is; an escape is decoded only when the bytes it yields form valid UTF-8,
// otherwise it stays as written, as with a cut sequence, an encoded surrogate, an overlong form or
// bad hex. "%C3%41" keeps "%C3" but decodes "%41". Decoding runs once, so "%25%32%30" gives "%20".
TEST(BrowserLogin, ValuesArePercentDecodedAsUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a%20b", "a b"},        {"a+b", "a+b"},         {"%c3%a9", "é"},
      {"%C3%A9", "é"},         {"%C3", "%C3"},         {"%C3%41", "%C3A"},
      {"%E2%82%41", "%E2%82A"}, {"%ED%A0%80", "%ED%A0%80"},  // an encoded surrogate
      {"%C0%AF", "%C0%AF"},    {"%zz%4", "%zz%4"},     {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%25%32%30", "%20"},    {"%", "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, BrowserLogin::DecodeValue(c.in)) << c.in;
}

// The success page's length depends on the language (181 bytes in English, 197 in French) and is
// echoed in Content-Length; the 404 answer has an empty body. French accented letters are written
// as numeric entities.
TEST(BrowserLogin, AnswerPagesInBothLanguages) {
  Messages::SetLang(std::string("en"));
  const std::string english = BrowserLogin::AnswerBody(true);
  EXPECT_EQ(181u, english.size());
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 181\r\n\r\n",
      BrowserLogin::AnswerHead(true, english.size()));
  EXPECT_EQ(
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
      BrowserLogin::AnswerHead(false, BrowserLogin::AnswerBody(false).size()));
  Messages::SetLang(std::string("fr"));
  const std::string french = BrowserLogin::AnswerBody(true);
  Messages::SetLang(std::string("en"));
  EXPECT_EQ(197u, french.size());
  EXPECT_TRUE(french.ends_with(">Terminal Talvo connect&#233;. Vous pouvez fermer cet onglet et revenir "
                               "&#224; votre terminal.</p>"))
      << french;
}

// The five HTML specials become named or numeric entities; code points from 128 to 255 become
// decimal entities, later ones in the basic plane stay as UTF-8, and a character beyond that plane
// becomes one decimal entity.
TEST(BrowserLogin, HtmlEncoding) {
  EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&amp;&#39;", Html::Encode("<a href=\"x\">&'"));
  EXPECT_EQ("&#160;&#233;&#255;\xC4\x80 \xE2\x80\xA6", Html::Encode("\xC2\xA0\xC3\xA9\xC3\xBF\xC4\x80 …"));
  EXPECT_EQ("&#128512;", Html::Encode("\xF0\x9F\x98\x80"));
  EXPECT_EQ("plain", Html::Encode("plain"));
}

// Status 200 passes the body through verbatim, JSON or not; any other status becomes an error
// object. A string code is used as the error, escaped as JSON; a 404 without one gives
// not_available, while other statuses without one and a missing response give unavailable.
TEST(BrowserLogin, TokenAnswers) {
  using Win32::Response;
  const struct {
    std::optional<Response> response;
    std::string result;
  } cases[] = {
      {Response{R"({"access_token":"a"})", {}, 200}, R"({"access_token":"a"})"},
      {Response{"not json at all", {}, 200}, "not json at all"},
      {Response{"", {}, 200}, ""},
      {Response{R"({"access_token":"a"})", {}, 201}, R"({"error":"unavailable"})"},
      {Response{R"({"code":"invalid_grant"})", {}, 400}, R"({"error":"invalid_grant"})"},
      {Response{"", {}, 404}, R"({"error":"not_available"})"},
      {Response{"<html><body>Error</body></html>", {}, 500}, R"({"error":"unavailable"})"},
      {Response{R"({"code":null})", {}, 404}, R"({"error":"not_available"})"},
      {Response{R"({"code":"a\"b"})", {}, 400}, R"({"error":"a\"b"})"},
      {std::nullopt, R"({"error":"unavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, BrowserLogin::TokenResult(c.response)) << c.result;
  // Shapes no service sends end the sign-in as a failure of its own.
  EXPECT_THROW(BrowserLogin::TokenResult(Response{"[1]", {}, 400}), std::runtime_error);
  EXPECT_THROW(BrowserLogin::TokenResult(Response{R"({"code":5})", {}, 400}), std::runtime_error);
}

// When the listener cannot open, Run returns loopback_unavailable before printing, opening a
// browser or sending anything.
TEST(BrowserLoginRun, WithoutAListenerNothingIsPrintedAndNoBrowserOpened) {
  Testing::RecordingOut out;
  int opened = 0, sent = 0;
  const BrowserLogin::Ports ports{
      [] { return std::unique_ptr<Platform::LoopbackListener>(); },
      [&](std::string_view) { return ++opened > 0; },
      [&](std::string_view, std::string_view, const std::optional<std::string>&, const std::optional<std::string>&) {
        ++sent;
        return std::optional<Win32::Response>();
      }};
  EXPECT_EQ(R"({"error":"loopback_unavailable"})", BrowserLogin::Run(true, ports));
  EXPECT_EQ("", out.Stdout());
  EXPECT_EQ("", out.Stderr());
  EXPECT_EQ(0, opened);
  EXPECT_EQ(0, sent);
}

// The notice is printed before the browser is opened and the address after it; the callback gets a
// 200 page, and the code goes to the token endpoint with its state, verifier and redirect. The
// sender returns no response, so the run ends as unavailable.
TEST(BrowserLoginRun, NoticeBrowserAddressThenTheCodeGoesOutWithItsStateAndVerifier) {
  Messages::SetLang(std::string("en"));
  Testing::RecordingOut out;
  std::string printedBeforeOpening, address;
  std::optional<Win32::Response> page;
  std::thread browser;
  struct Sent {
    std::string method, url;
    std::optional<std::string> headers, body;
  };
  std::vector<Sent> sent;
  const BrowserLogin::Ports ports{
      [] { return Platform::LoopbackListener::Open(); },
      [&](std::string_view opened) {
        printedBeforeOpening = out.Stdout();
        address = std::string(opened);
        // The browser comes back at once with a code and the state it was given.
        const std::string callback = "http://127.0.0.1:" + RedirectPort(address) +
                                     "/cb?code=c%2B1&state=" + QueryValue(address, "state");
        // The thread writes page by reference, so it is joined before page is checked.
        browser = std::thread([&page, callback] { page = Win32::Send("GET", callback, std::nullopt, std::nullopt); });
        return true;
      },
      [&](std::string_view method, std::string_view url, const std::optional<std::string>& headers,
          const std::optional<std::string>& body) {
        sent.push_back({std::string(method), std::string(url), headers, body});
        return std::optional<Win32::Response>();  // no response at all
      }};
  const std::string result = BrowserLogin::Run(false, ports);
  if (browser.joinable()) browser.join();

  EXPECT_EQ(R"({"error":"unavailable"})", result);
  EXPECT_EQ(Testing::Line(kOpening), printedBeforeOpening);
  EXPECT_EQ(Testing::Line(kOpening) + Testing::Line("  " + address), out.Stdout());
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(200, page->Status);

  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("POST", sent[0].method);
  EXPECT_EQ(std::string(Api::Origin) + "/api/v1/auth/token", sent[0].url);
  // The token request carries only an Accept header, no Authorization.
  EXPECT_EQ("Accept: application/json\r\n", sent[0].headers);
  const std::optional<Json> body = Api::Parse(sent[0].body);
  ASSERT_TRUE(body && body->is_object()) << sent[0].body.value_or("");
  EXPECT_EQ("authorization_code", (*body)["grant_type"]);
  // The code arrives percent-decoded: c%2B1 becomes c+1.
  EXPECT_EQ("c+1", (*body)["code"]);
  // The service binds the code to this state and challenge: any other is a failed sign-in.
  EXPECT_EQ(QueryValue(address, "state"), (*body)["state"]);
  // The verifier in the body must hash to the challenge the address carried.
  EXPECT_EQ(QueryValue(address, "code_challenge"),
            BrowserLogin::Base64Url(Platform::Sha256((*body)["code_verifier"].get<std::string>())));
  EXPECT_EQ("http://127.0.0.1:" + RedirectPort(address) + "/cb", (*body)["redirect_uri"]);
}

}  // namespace
}  // namespace TalvoCli
