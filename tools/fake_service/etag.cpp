/*
 * Tags answer bodies with a 64-bit FNV-1a hash and answers conditional reads with 304 when the
 * request's If-None-Match equals the tag.
 */
#include "etag.h"

#include <cstdint>

namespace TalvoFake {

std::string StrongTag(const std::string& body) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : body) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Top nibble first, always 16 digits, leading zeros kept.
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 0xF];
  return tag + "\"";
}

Answer Conditional(const std::string& body, const std::string& tag, const Recorded& request) {
  // Exact comparison: a list of tags or a weak tag gets the full 200.
  if (request.Header("If-None-Match") == tag) return Answer{304, {{"ETag", tag}}, {}, {}};
  Answer answer = Answer::Json(200, body);
  answer.headers.emplace_back("ETag", tag);
  return answer;
}

}  // namespace TalvoFake
