/*
 * Checks the query of the browser sign-in request and answers with a redirect that carries a fresh
 * one-time code from Tokens, or with a plain-text 400 naming the first rule broken. Query splits
 * the target's query into a map of unescaped values, and Escape percent-encodes the code and state
 * for the Location header.
 */
#include "sign_in_page.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace TalvoFake {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; otherwise it is kept as typed, so "%zz"
    // passes through, and '+' is never turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only letters, digits and "-._~" pass; every other byte, UTF-8 bytes included, becomes %XX
    // with upper-case digits, e.g. ':' (0x3A) gives %3A.
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> Query(const std::string& target) {
  std::map<std::string, std::string> members;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return members;
  const std::string_view query = std::string_view(target).substr(mark + 1);
  // The `<=` lets an empty last piece after a trailing '&' be visited; pieces without '=' are
  // skipped, and a repeated name keeps its last value.
  for (std::size_t start = 0; start <= query.size();) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) members[std::string(piece.substr(0, equals))] = Unescape(piece.substr(equals + 1));
    start = end + 1;
  }
  return members;
}

Answer Refused(std::string_view why) {
  return Answer{400, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(why) + "\n", {}};
}

}  // namespace

Answer SignInPage(Tokens& tokens, const Recorded& request) {
  std::map<std::string, std::string> query = Query(request.path);
  // operator[] inserts an empty value for an absent member, so a missing parameter fails the
  // checks below as empty; the reference stays valid because later insertions into the map do not
  // move it.
  const std::string& redirect = query["redirect_uri"];
  if (query["client"] != "terminal") return Refused("unknown client");
  // Only the terminal's own loopback listener may receive a code.
  if (!redirect.starts_with("http://127.0.0.1:") || !redirect.ends_with("/cb")) return Refused("bad redirect_uri");
  if (query["code_challenge_method"] != "S256" || query["code_challenge"].empty() || query["state"].empty())
    return Refused("PKCE S256 with a state is required");
  if (query.contains("scope") && query["scope"] != "students:read") return Refused("unknown scope");
  // The one extra scope accepted is appended to the default, e.g. scope=students%3Aread gives
  // "terminal students:read".
  const std::string scope = query.contains("scope") ? std::string(kDefaultScope) + " students:read" : kDefaultScope;
  const std::string code = tokens.IssueCode(query["code_challenge"], redirect, scope);
  // The redirect address ends with "/cb", so it has no query of its own and '?' starts one.
  const std::string location = redirect + "?code=" + Escape(code) + "&state=" + Escape(query["state"]);
  return Answer{302, {{"Location", location}, {"Cache-Control", "no-store"}}, {}, {}};
}

}  // namespace TalvoFake
