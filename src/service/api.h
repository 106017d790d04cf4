#pragma once
// The service client: the program's one way into the service's API under "/api/v1/". It
// adds the login's bearer token to every request, re-reads the stored login before each one
// (so renewals and sign-outs made by other running copies are seen at once), renews a
// refused token once, revokes a login that is replaced or signed out, and raises every
// failure as ApiError. It prints nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "service/transport.h"
#include "text/json.h"

namespace TalvoCli {

class Api {
 public:
  /// What the client reaches outside the process. The real ones are the transport and the
  /// stored login with its per-user lock; tests put fakes in their place.
  struct Ports {
    /// One exchange; none when there was no response.
    std::function<std::optional<Win32::Response>(
        std::string_view method, std::string_view url, const std::optional<std::string>& headers,
        const std::optional<std::string>& body)>
        Send;
    /// The stored login text, none when there is none.
    std::function<std::optional<std::string>()> Load;
    /// Replaces the stored login with exactly the text; throws (not ApiError) when refused.
    std::function<void(const std::string& text)> Save;
    /// Deletes the stored login; a missing one is no failure.
    std::function<void()> Delete;
    /// Runs the operation under the per-user lock; throws ApiError "unavailable" without
    /// running it when the lock cannot be had.
    std::function<void(const std::function<void()>& operation)> Coordinate;

    static Ports Real();
  };

  /// The service origin of this build, e.g. "https://host"; paths are appended to it.
  static const std::string_view Origin;

  /// `login` is the in-memory login: a JSON object, or none when signed out.
  explicit Api(std::optional<Json> login, Ports ports = Ports::Real());

  /// The in-memory login: a JSON object, or none (signed out).
  std::optional<Json> Login;

  /// One API request. `path` begins with "/api/v1/" once dot segments are removed (else
  /// "not_v1", before anything else). Gives the answer's JSON (an empty object for a 2xx
  /// answer without a JSON body), none for 304; `etag` is the answer's ETag for every
  /// status. Raises ApiError for every failure; callers pass `retried` false.
  std::optional<Json> Send(std::string_view method, std::string_view path,
                           const std::optional<Json>& body,
                           const std::optional<std::string>& ifNoneMatch,
                           std::optional<std::string>& etag, bool retried = false);

  /// Send with "POST", the body or else "{}", no condition, the ETag dropped.
  std::optional<Json> Post(std::string_view path, const std::optional<Json>& body);

  /// Stores a fresh sign-in's login text exactly as given and takes it as the login. True,
  /// or false when the previous login of another sign-in could not be revoked (the new one
  /// is in place all the same). Raises "not_logged_in" (text without an access token;
  /// nothing stored) or "unavailable" (lock).
  bool ReplaceLogin(const std::string& text);

  /// Revokes and deletes the login of this sign-in. True when signed out (also when there
  /// was nothing to sign out); false when the service did not confirm the revocation, and
  /// then nothing changed. Raises "unavailable" when the lock cannot be had.
  bool Logout();

  /// The token can go into a request header: it holds no line break or other control
  /// character that would add header lines of its own.
  static bool FitsHeader(std::string_view token);

  /// The in-memory login has an access token (any text). Reads nothing.
  bool LoggedIn() const;

  /// None or empty text gives none; otherwise strict JSON, none when it does not parse or
  /// is the literal null. Any kind of top-level value.
  static std::optional<Json> Parse(const std::optional<std::string>& text);

  /// `a` has an access token and both have equal access tokens, refresh tokens and session
  /// ids (absent equals absent only).
  static bool SamePair(const std::optional<Json>& a, const std::optional<Json>& b);

  /// Same "session_id" (present in `a`), else the same pair.
  static bool SameFamily(const std::optional<Json>& a, const std::optional<Json>& b);

  /// The stored login when it is of the same family as the in-memory one, else none.
  std::optional<Json> CurrentFamily();

  /// Under the lock: true when a newer login of the family of `used` is now in place,
  /// renewing it with the token endpoint when nobody else has.
  bool Renew(const std::optional<Json>& used);

  /// True when the login of these tokens is gone on the service.
  bool RevokeOther(const std::string& access, const std::optional<std::string>& refresh);

  /// Deletes the stored login when it is still exactly the pair of `login`.
  void DeleteIfCurrent(const std::optional<Json>& login);

 private:
  std::optional<Json> LoadLogin();
  std::optional<Win32::Response> RequestToken(const std::string& refresh);

  /// The operation's result, run under the per-user lock.
  template <class Operation>
  auto Locked(Operation&& operation) -> decltype(operation()) {
    using Result = decltype(operation());
    if constexpr (std::is_void_v<Result>) {
      ports_.Coordinate(operation);
    } else {
      std::optional<Result> result;
      ports_.Coordinate([&] { result.emplace(operation()); });
      if (!result) NotRun();
      return std::move(*result);
    }
  }
  [[noreturn]] static void NotRun();

  Ports ports_;
};

namespace ApiPath {

/// True when the path, read as the path of an absolute address on the service origin (query
/// and fragment cut off, dot segments removed), begins with "/api/v1/".
bool IsV1(std::string_view path);

/// The path as it is sent: a backslash read as "/", dot segments removed (also written
/// "%2e"), the query kept and a fragment cut off. None when it does not begin with "/".
std::optional<std::string> Normalize(std::string_view path);

}  // namespace ApiPath

}  // namespace TalvoCli
