#pragma once
#include <string>
#include <string_view>

namespace TalvoCli::Html {

/// Text for an HTML page: < > & " ' as entities, U+00A0 to U+00FF and every character
/// outside the Basic Multilingual Plane as decimal references ("&#233;"), the rest as is.
std::string Encode(std::string_view utf8);

}  // namespace TalvoCli::Html
