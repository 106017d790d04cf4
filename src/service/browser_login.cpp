/*
 * Runs a PKCE sign-in in the browser: a random verifier, its SHA-256 challenge and a random state,
 * all Base64Url, go into the sign-in address; the loopback listener's port forms the redirect.
 * Wait returns the callback code, which TokenResult's request exchanges together with the
 * verifier, state and the same redirect text. Every failure comes back as an {"error": key} text
 * made by Error, while Wait and TokenResult may throw. Ports lets the listener, browser opener and
 * transport be replaced.
 */
#include "service/browser_login.h"

#include <stdexcept>

#include "platform/console.h"
#include "platform/loopback.h"
#include "platform/secure_random.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/repl.h"
#include "text/uri.h"

namespace TalvoCli::BrowserLogin {
namespace {

// The value is a message key or a code the token endpoint returned; the sign-in command reads it
// as "error".
std::string Error(std::string_view code) {
  return JsonText::WriteRelaxed(Json::object({{"error", std::string(code)}}));
}

// The token request: the code, the verifier that proves this program asked for it, and
// the redirect address exactly as the sign-in page was given it.
std::string TokenBody(const std::string& code, const std::string& verifier, const std::string& state,
                      const std::string& redirect) {
  Json body = Json::object();
  body["grant_type"] = "authorization_code";
  body["code"] = code;
  body["code_verifier"] = verifier;
  body["state"] = state;
  body["redirect_uri"] = redirect;
  return JsonText::WriteEscaped(body);
}

// A line on standard output that keeps every character: the address must reach the user
// exactly as it will be sent.
void RawLine(std::string_view text) {
  Out::Raw(text);
  Out::Raw(Platform::LineEnd());
}

}  // namespace

Ports Ports::Real() {
  return {[] { return Platform::LoopbackListener::Open(); },
          [](std::string_view address) { return Program::OpenInBrowser(address); },
          [](std::string_view method, std::string_view url, const std::optional<std::string>& headers,
             const std::optional<std::string>& body) { return Win32::Send(method, url, headers, body); }};
}

// Each 3 bytes give 4 characters; a tail of 2 bytes gives 3 and of 1 byte gives 2. Example "Ma"
// (0x4D, 0x61): v = 0x4D6100, whose 6-bit groups 19, 22, 4 give "TWE". The reserve rounds up as if
// padded, so it may exceed the output.
std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The same text goes escaped into the sign-in address and unescaped into the token body; the two
// must stay identical.
std::string RedirectAddress(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/cb";
}

std::string SignInAddress(std::string_view origin, std::uint16_t port, std::string_view state,
                          std::string_view challenge, bool students) {
  std::string address(origin);
  // State and challenge need no escaping: the Base64Url alphabet has only letters, digits, "-" and
  // "_".
  address += "/desktop/connect?client=terminal&redirect_uri=" + Uri::EscapeData(RedirectAddress(port));
  address += "&state=";
  address += state;
  address += "&code_challenge=";
  address += challenge;
  address += "&code_challenge_method=S256";
  if (students) address += "&scope=" + Uri::EscapeData("students:read");
  return address;
}

// A 200 body is passed on unparsed (empty when absent). Otherwise a string "code" wins, e.g. 400
// with {"code":"invalid_grant"} gives {"error":"invalid_grant"}; an unparsable body or a null or
// missing code falls back to "not_available" for 404 and "unavailable" for everything else.
std::string TokenResult(const std::optional<Win32::Response>& response) {
  if (!response) return Error("unavailable");
  if (response->Status == 200) return response->Body.value_or("");
  const std::optional<Json> body = Api::Parse(response->Body);
  if (body && !body->is_object()) throw std::runtime_error("the token endpoint's answer is not a JSON object");
  if (body && body->contains("code") && !(*body)["code"].is_null()) {
    const Json& code = (*body)["code"];
    if (!code.is_string()) throw std::runtime_error("the token endpoint's code is not a text");
    return Error(code.get<std::string>());
  }
  return Error(response->Status == 404 ? "not_available" : "unavailable");
}

std::string Run(bool students) { return Run(students, Ports::Real()); }

std::string Run(bool students, const Ports& ports) {
  // 48 bytes encode to 64 characters; 32 bytes (state, digest) to 43.
  const std::string verifier = Base64Url(Platform::SecureRandomBytes(48));
  const std::string challenge = Base64Url(Platform::Sha256(verifier));
  const std::string state = Base64Url(Platform::SecureRandomBytes(32));

  // Stopped when this returns, whatever happens after this point.
  const std::unique_ptr<Platform::LoopbackListener> listener = ports.Listen();
  // Nothing is printed or opened when no listener can be made.
  if (!listener) return Error("loopback_unavailable");

  const std::string redirect = RedirectAddress(listener->Port());
  const std::string address = SignInAddress(Api::Origin, listener->Port(), state, challenge, students);
  RawLine(Messages::T("browser_opening"));
  // The opener's result is ignored; the address printed next lets the user open it by hand.
  ports.Open(address);
  RawLine("  " + address);
  // The user may need the address while the wait runs.
  Out::Flush();

  // A listener failure throws out of Wait and is not turned into an error text.
  const std::optional<std::string> code = Wait(*listener, state, WaitLimitMs);
  if (!code) return Error("browser_timeout");
  return TokenResult(ports.Send("POST", std::string(Api::Origin) + "/api/v1/auth/token",
                                std::string("Accept: application/json\r\n"),
                                TokenBody(*code, verifier, state, redirect)));
}

}  // namespace TalvoCli::BrowserLogin
