#pragma once
// The fake service's sign-in state: sessions, their access and refresh tokens, and the
// one-time codes of the browser sign-in. Plain C++ over OpenSSL's random source and SHA-256;
// every operation is atomic, since the HTTP side calls it from many threads at once.
#include <map>
#include <mutex>
#include <string>

namespace TalvoFake {

/// What the status endpoint reports for every signed-in session.
inline constexpr const char* kUserName = "Test Teacher";
inline constexpr const char* kUserEmail = "teacher@talvo.example";
/// The scope of a login made without one.
inline constexpr const char* kDefaultScope = "terminal";

/// Status and JSON body of an answer of the token service (body empty for 204).
struct TokenReply {
  int status = 200;
  std::string body;
};

class Tokens {
 public:
  /// A new login of `sessionId` (a fresh random id when empty; an existing session gets one
  /// more token pair): the token endpoint's answer text.
  std::string IssueLogin(std::string sessionId, std::string scope);
  /// A one-time code for the code exchange, bound to the S256 challenge and the redirect
  /// address; the exchange gives a login of a fresh session with `scope`.
  std::string IssueCode(std::string codeChallenge, std::string redirectUri, std::string scope);
  /// The access token is refused with "invalid_token" from now on; its refresh token stays good.
  void ExpireAccess(const std::string& accessToken);
  /// Every token of the session is refused with "token_revoked" from now on.
  void RevokeSession(const std::string& sessionId);
  bool IsActive(const std::string& accessToken) const;
  int Renewals() const;

  /// Empty when the access token is active; else the code it is refused with.
  std::string Refusal(const std::string& accessToken) const;

  /// POST of the token endpoint, given the request body.
  TokenReply Grant(const std::string& body);
  /// POST of the revocation endpoint, given the bearer token (may be empty).
  TokenReply Revoke(const std::string& accessToken);
  /// GET of the status endpoint, given the bearer token (may be empty).
  TokenReply Status(const std::string& accessToken) const;

 private:
  enum class AccessState { Active, Expired, Replaced };
  struct Session {
    std::string scope;
    bool revoked = false;
  };
  struct Access {
    std::string sessionId;
    AccessState state = AccessState::Active;
  };
  struct Refresh {
    std::string sessionId;
    std::string accessToken;  // issued with it; renewing ends it
    bool used = false;
  };
  struct Code {
    std::string challenge, redirectUri, scope;
  };

  std::string IssueLocked(const std::string& sessionId);
  std::string RefusalLocked(const std::string& accessToken) const;
  TokenReply RefreshGrant(const std::string& refreshToken);
  TokenReply CodeGrant(const std::string& code, const std::string* verifier,
                       const std::string* redirectUri);

  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Access> access_;
  std::map<std::string, Refresh> refresh_;
  std::map<std::string, Code> codes_;
  int renewals_ = 0;
};

/// Base64url without padding (RFC 4648 §5), as PKCE's S256 uses it.
std::string Base64Url(const std::string& bytes);

}  // namespace TalvoFake
