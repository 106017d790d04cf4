#pragma once
// Conditional reads: strong ETags over answer bodies, and the 304 that a matching
// If-None-Match gets.
#include <string>

#include "fake_service.h"

namespace TalvoFake {

/// A strong tag of the body: FNV-1a over its bytes, as 16 hex digits in quotes.
std::string StrongTag(const std::string& body);

/// 304 with the tag (no body) when the request's If-None-Match is exactly `tag`; otherwise
/// the JSON body with the tag.
Answer Conditional(const std::string& body, const std::string& tag, const Recorded& request);

}  // namespace TalvoFake
