/*
 * Keeps sessions, access tokens, refresh tokens and one-time codes in four maps behind one mutex;
 * the *Locked helpers expect it held, and Grant parses unlocked before its grant helpers lock.
 * Logins from IssueLogin, a refresh grant or a code exchange all end in IssueLocked, which mints a
 * random access and refresh pair. Status, Revoke, Refusal and IsActive judge a token through
 * RefusalLocked, so they refuse it alike. The code exchange checks the PKCE S256 verifier by
 * hashing it with SHA-256.
 */
#include "tokens.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace TalvoFake {
namespace {

using Json = nlohmann::ordered_json;

// Short tokens keep a whole login near 150 bytes, far below the 2,560 bytes that the
// Windows credential store holds.
std::string RandomText(const char* prefix, int bytes) {
  // Encoding adds a third: 18 random bytes become 24 characters and 12 become 16, so an access
  // token is "at_" plus 24 characters.
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
    throw std::runtime_error("no random bytes from OpenSSL");
  return prefix + Base64Url(raw);
}

std::string Sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed in OpenSSL");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

TokenReply Error(int status, const char* code) {
  return {status, Json{{"code", code}}.dump()};
}

// A member that is there and a string; anything else counts as absent.
const std::string* StringMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string Base64Url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Each full group of three bytes becomes four six-bit characters, e.g. 0x4D 0x61 0x6E gives v =
  // 0x4D616E and "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte gives two characters and two give three; no '=' padding is written.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Tokens::IssueLogin(std::string sessionId, std::string scope) {
  std::lock_guard lock(mutex_);
  if (sessionId.empty()) sessionId = RandomText("s_", 12);
  // try_emplace leaves an existing session untouched, so a repeated sessionId keeps its first
  // scope and revoked flag and only gains another token pair.
  sessions_.try_emplace(sessionId, Session{std::move(scope)});
  return IssueLocked(sessionId);
}

std::string Tokens::IssueCode(std::string codeChallenge, std::string redirectUri,
                              std::string scope) {
  std::lock_guard lock(mutex_);
  std::string code = RandomText("c_", 18);
  codes_[code] = {std::move(codeChallenge), std::move(redirectUri), std::move(scope)};
  return code;
}

void Tokens::ExpireAccess(const std::string& accessToken) {
  std::lock_guard lock(mutex_);
  // Unknown tokens are ignored; the refresh entry is not touched, so RefreshGrant can still renew
  // the session.
  if (auto it = access_.find(accessToken); it != access_.end()) it->second.state = AccessState::Expired;
}

void Tokens::RevokeSession(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(sessionId); it != sessions_.end()) it->second.revoked = true;
}

bool Tokens::IsActive(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  return RefusalLocked(accessToken).empty();
}

int Tokens::Renewals() const {
  std::lock_guard lock(mutex_);
  return renewals_;
}

std::string Tokens::Refusal(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  return RefusalLocked(accessToken);
}

TokenReply Tokens::Grant(const std::string& body) {
  // Parsed without exceptions: malformed JSON gives a discarded value, which fails is_object and
  // yields invalid_request.
  const auto request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object()) return Error(400, "invalid_request");
  const std::string* grant = StringMember(request, "grant_type");
  if (grant == nullptr) return Error(400, "invalid_request");
  if (*grant == "refresh_token") {
    const std::string* token = StringMember(request, "refresh_token");
    return token ? RefreshGrant(*token) : Error(400, "invalid_request");
  }
  if (*grant == "authorization_code") {
    const std::string* code = StringMember(request, "code");
    if (code == nullptr) return Error(400, "invalid_request");
    // The verifier and redirect address may be absent; CodeGrant counts a missing one as a
    // mismatch after using up the code.
    return CodeGrant(*code, StringMember(request, "code_verifier"),
                     StringMember(request, "redirect_uri"));
  }
  return Error(400, "unsupported_grant_type");
}

TokenReply Tokens::Revoke(const std::string& accessToken) {
  std::lock_guard lock(mutex_);
  if (const std::string code = RefusalLocked(accessToken); !code.empty())
    return Error(401, code.c_str());
  // A refusal code was empty, so the token exists and operator[] finds it; marking the session
  // ends its other tokens too.
  sessions_[access_[accessToken].sessionId].revoked = true;
  return {204, ""};
}

TokenReply Tokens::Status(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  if (const std::string code = RefusalLocked(accessToken); !code.empty())
    return Error(401, code.c_str());
  const Session& session = sessions_.at(access_.at(accessToken).sessionId);
  const Json answer = {{"user", {{"name", kUserName}, {"email", kUserEmail}}},
                       {"scope", session.scope}};
  return {200, answer.dump()};
}

std::string Tokens::IssueLocked(const std::string& sessionId) {
  std::string access = RandomText("at_", 18);
  std::string refresh = RandomText("rt_", 18);
  // The refresh entry records its access token so a later renewal can mark that token Replaced.
  access_[access] = {sessionId, AccessState::Active};
  refresh_[refresh] = {sessionId, access, false};
  const Json login = {{"access_token", access}, {"refresh_token", refresh},
                      {"session_id", sessionId},  {"token_type", "Bearer"},
                      {"expires_in", 3600}};
  return login.dump();
}

std::string Tokens::RefusalLocked(const std::string& accessToken) const {
  const auto it = access_.find(accessToken);
  if (it == access_.end()) return "invalid_token";
  // Revocation is checked before the state, so a revoked session reports token_revoked even for
  // expired or replaced tokens.
  if (sessions_.at(it->second.sessionId).revoked) return "token_revoked";
  return it->second.state == AccessState::Active ? "" : "invalid_token";
}

// Checked and used up under one lock, so that copies racing with the same refresh token
// get exactly one renewal between them.
TokenReply Tokens::RefreshGrant(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  const auto it = refresh_.find(refreshToken);
  if (it == refresh_.end()) return Error(400, "invalid_grant");
  if (sessions_.at(it->second.sessionId).revoked) return Error(400, "token_revoked");
  if (it->second.used) return Error(400, "invalid_grant");
  it->second.used = true;
  // Only the access token issued with this refresh token stops working; other pairs of the same
  // session stay active.
  if (auto old = access_.find(it->second.accessToken); old != access_.end())
    old->second.state = AccessState::Replaced;
  ++renewals_;
  return {200, IssueLocked(it->second.sessionId)};
}

// A code is used up by any attempt, a failed one too: a wrong verifier cannot be retried
// until it matches.
TokenReply Tokens::CodeGrant(const std::string& code, const std::string* verifier,
                             const std::string* redirectUri) {
  std::lock_guard lock(mutex_);
  const auto it = codes_.find(code);
  if (it == codes_.end()) return Error(400, "invalid_grant");
  // Copied before erasing, so a wrong verifier or redirect address below also uses up the code.
  const Code issued = it->second;
  codes_.erase(it);
  if (verifier == nullptr || Base64Url(Sha256(*verifier)) != issued.challenge)
    return Error(400, "invalid_grant");
  if (redirectUri == nullptr || *redirectUri != issued.redirectUri) return Error(400, "invalid_grant");
  std::string sessionId = RandomText("s_", 12);
  sessions_[sessionId] = Session{issued.scope};
  return {200, IssueLocked(sessionId)};
}

}  // namespace TalvoFake
