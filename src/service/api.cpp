#include "service/api.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "service/api_error.h"
#include "service/keyring.h"

namespace TalvoCli {
namespace {

constexpr std::string_view kTokenPath = "/api/v1/auth/token";
constexpr std::string_view kRevokePath = "/api/v1/auth/revoke";

// A text member of a login or answer. A member of another JSON type (or null) counts as
// absent, so an odd answer is read as lacking it instead of failing the command.
std::optional<std::string> Text(const std::optional<Json>& object, const char* name) {
  if (!object || !object->is_object()) return std::nullopt;
  const auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A token goes into a header line: one that cannot (see Api::FitsHeader) counts as absent.
std::optional<std::string> Token(const std::optional<Json>& object, const char* name) {
  std::optional<std::string> token = Text(object, name);
  if (token && !Api::FitsHeader(*token)) return std::nullopt;
  return token;
}

std::optional<Json> ObjectOnly(std::optional<Json> node) {
  if (node && !node->is_object()) return std::nullopt;
  return node;
}

[[noreturn]] void Raise(std::string code, std::int32_t status = 0,
                        std::optional<Json> body = std::nullopt) {
  throw ApiError(std::move(code), status, std::move(body));
}

bool IsDotSegment(std::string_view segment, int dots) {
  // Percent-encoded dots are the same character to a URI parser ("%2e%2e" is ".."), so
  // they cannot be used to step out of "/api/v1/" unnoticed.
  int seen = 0;
  for (std::size_t i = 0; i < segment.size(); ++seen) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
  }
  return seen == dots;
}

}  // namespace

namespace ApiPath {

std::optional<std::string> Normalize(std::string_view path) {
  // The origin has no path of its own, so the address's path is this text up to the query;
  // text that does not start with "/" would run into the authority ("@host", ":port").
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::size_t cut = path.find_first_of("?#");
  std::string_view query = cut == std::string_view::npos ? std::string_view() : path.substr(cut);
  query = query.substr(0, query.find('#'));  // a fragment is never sent
  path = path.substr(0, cut);
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  for (;;) {
    // A backslash separates segments for lenient parsers; counting it as one makes
    // "..\" steps as visible as "../" ones.
    const std::size_t end = path.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
    if (IsDotSegment(segment, 1) || IsDotSegment(segment, 2)) {
      if (IsDotSegment(segment, 2) && !kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();  // "/a/.." is "/", a folder
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string normal;
  for (const std::string_view segment : kept) {
    normal += '/';
    normal += segment;
  }
  if (normal.empty()) normal += '/';
  normal += query;
  return normal;
}

bool IsV1(std::string_view path) {
  const std::optional<std::string> normal = Normalize(path);
  return normal && normal->starts_with("/api/v1/");
}

}  // namespace ApiPath

const std::string_view Api::Origin = TALVO_SERVICE_ORIGIN;

Api::Ports Api::Ports::Real() {
  Ports ports;
  ports.Send = Win32::Send;
  ports.Load = Keyring::Load;
  ports.Save = Keyring::Save;
  ports.Delete = [] { Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0); };
  ports.Coordinate = Keyring::CoordinateRun;
  return ports;
}

Api::Api(std::optional<Json> login, Ports ports) : Login(std::move(login)), ports_(std::move(ports)) {}

void Api::NotRun() { throw std::logic_error("the per-user lock returned without running its step"); }

std::optional<Json> Api::Parse(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return JsonText::Parse(*text);
}

bool Api::SamePair(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!Text(a, "access_token")) return false;
  for (const char* name : {"access_token", "refresh_token", "session_id"}) {
    if (Text(a, name) != Text(b, name)) return false;
  }
  return true;
}

bool Api::SameFamily(const std::optional<Json>& a, const std::optional<Json>& b) {
  const auto session = Text(a, "session_id");
  if (session && session == Text(b, "session_id")) return true;
  return SamePair(a, b);
}

bool Api::FitsHeader(std::string_view token) {
  return std::none_of(token.begin(), token.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool Api::LoggedIn() const { return Text(Login, "access_token").has_value(); }

std::optional<Json> Api::LoadLogin() { return ObjectOnly(Parse(ports_.Load())); }

std::optional<Json> Api::CurrentFamily() {
  auto stored = LoadLogin();
  if (!SameFamily(Login, stored)) return std::nullopt;
  return stored;
}

void Api::DeleteIfCurrent(const std::optional<Json>& login) {
  if (SamePair(login, LoadLogin())) ports_.Delete();
}

std::optional<Win32::Response> Api::RequestToken(const std::string& refresh) {
  Json body = Json::object();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = refresh;
  return ports_.Send("POST", std::string(Origin).append(kTokenPath),
                     std::string("Accept: application/json\r\n"), JsonText::WriteEscaped(body));
}

std::optional<Json> Api::Send(std::string_view method, std::string_view path,
                              const std::optional<Json>& body,
                              const std::optional<std::string>& ifNoneMatch,
                              std::optional<std::string>& etag, bool retried) {
  etag.reset();
  // What is checked is what is sent: the path with its dot segments removed.
  const std::optional<std::string> normal = ApiPath::Normalize(path);
  if (!normal || !normal->starts_with("/api/v1/")) Raise("not_v1");

  // Another copy may have renewed, signed out or signed in since the last request. Only a
  // login of this client's own sign-in is taken over.
  Login = CurrentFamily();
  const std::optional<Json> used = Login;
  const auto access = Token(used, "access_token");
  if (!access) Raise("not_logged_in");

  std::string headers = "Authorization: Bearer " + *access + "\r\nAccept: application/json\r\n";
  if (ifNoneMatch) headers += "If-None-Match: " + *ifNoneMatch + "\r\n";
  const std::string url = std::string(Origin).append(*normal);
  const auto response = ports_.Send(
      method, url, headers, body ? std::optional(JsonText::WriteEscaped(*body)) : std::nullopt);
  if (!response) Raise("unavailable");

  etag = response->ETag;
  if (response->Status == 304) return std::nullopt;
  auto parsed = Parse(response->Body);
  if (response->Status >= 200 && response->Status <= 299) {
    return parsed ? std::move(parsed) : Json::object();
  }

  // An error body that is JSON but not an object is read as having no code.
  std::string code = Text(parsed, "code").value_or(response->Status == 404 ? "not_available"
                                                                            : "unavailable");
  if (code == "invalid_token" && !retried && Renew(used)) {
    return Send(method, path, body, ifNoneMatch, etag, true);
  }
  if (code == "token_revoked") {
    Locked([&] {
      DeleteIfCurrent(used);
      Login.reset();
    });
  }
  Raise(std::move(code), response->Status, std::move(parsed));
}

std::optional<Json> Api::Post(std::string_view path, const std::optional<Json>& body) {
  std::optional<std::string> etag;
  return Send("POST", path, body ? body : std::optional<Json>(Json::object()), std::nullopt, etag, false);
}

bool Api::Renew(const std::optional<Json>& used) {
  return Locked([&] {
    const auto current = CurrentFamily();
    Login = current;
    if (!current) return false;
    // Another copy renewed meanwhile: the repeat picks its login up from the store.
    if (!SamePair(current, used)) return true;
    const auto refresh = Text(current, "refresh_token");
    if (!refresh) return false;

    const auto response = RequestToken(*refresh);
    if (!response) return false;
    const auto answer = ObjectOnly(Parse(response->Body));
    if (response->Status != 200) {
      const auto code = Text(answer, "code");
      if (code == "invalid_grant" || code == "token_revoked") {
        DeleteIfCurrent(current);
        Login.reset();
      }
      return false;
    }
    // A login of another sign-in is never stored, and a store that changed under us
    // (written by a copy that did not take the lock) is not overwritten.
    if (!SameFamily(current, answer) || !Token(answer, "access_token")) return false;
    if (!SamePair(current, LoadLogin())) return false;
    ports_.Save(*response->Body);  // the text as received: members we do not read stay as they were
    Login = answer;
    return true;
  });
}

bool Api::RevokeOther(const std::string& access, const std::optional<std::string>& refresh) {
  if (!FitsHeader(access)) return false;
  const auto response =
      ports_.Send("POST", std::string(Origin).append(kRevokePath),
                  "Authorization: Bearer " + access + "\r\nAccept: application/json\r\n",
                  std::string("{}"));
  if (!response) return false;
  if (response->Status == 204) return true;
  const auto code = Text(Parse(response->Body), "code");
  if (!code) return false;
  if (code == "token_revoked") return true;
  if (code != "invalid_token" || !refresh) return false;

  // The access token ran out: a fresh one, used only for this, revokes the same login.
  const auto token = RequestToken(*refresh);
  if (!token) return false;
  const auto answer = Parse(token->Body);
  const auto fresh = Text(answer, "access_token");
  if (token->Status == 200 && fresh) return RevokeOther(*fresh, std::nullopt);
  const auto tokenCode = Text(answer, "code");
  return tokenCode == "invalid_grant" || tokenCode == "token_revoked";
}

bool Api::ReplaceLogin(const std::string& text) {
  const auto fresh = ObjectOnly(Parse(text));
  // A login that no request could carry would replace (and revoke) one that works.
  if (!Token(fresh, "access_token")) Raise("not_logged_in");
  const auto old = Locked([&] {
    auto stored = LoadLogin();
    ports_.Save(text);
    Login = fresh;
    return stored;
  });
  // The previous login is revoked outside the lock: the new one is already in place.
  const auto oldAccess = Text(old, "access_token");
  if (!oldAccess || SameFamily(old, fresh)) return true;
  return RevokeOther(*oldAccess, Text(old, "refresh_token"));
}

bool Api::Logout() {
  return Locked([&] {
    const auto current = CurrentFamily();
    const auto access = Text(current, "access_token");
    if (access && !RevokeOther(*access, Text(current, "refresh_token"))) return false;
    DeleteIfCurrent(current);
    Login.reset();
    return true;
  });
}

}  // namespace TalvoCli
