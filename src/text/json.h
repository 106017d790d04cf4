#pragma once
// The JSON document of the program: nlohmann's ordered tree (member order is kept, as the
// settings file and request bodies need), read strictly and written in two styles.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli {

using Json = nlohmann::ordered_json;

namespace JsonText {

/// Maximum nesting of arrays and objects; one level more does not parse.
inline constexpr int MaxDepth = 64;

/// Strict JSON (no comments, no trailing commas, nothing after the value, nesting at most
/// MaxDepth). Text that does not parse and the literal null give none; never throws.
/// Invalid UTF-8 and lone surrogate escapes read as U+FFFD. A leading byte order mark is
/// skipped; a repeated member name keeps its first place and takes the last value.
std::optional<Json> Parse(std::string_view text);

/// Compact, ordinary escaping (request bodies, the settings file): every character outside
/// printable ASCII and " & ' + < > \ ` escaped, \u with upper-case hex, characters outside
/// the BMP as two surrogate escapes.
std::string WriteEscaped(const Json& value);

/// Compact, relaxed escaping (-o json): text as is; only " and \, control and other
/// non-printing characters, and characters outside the BMP are escaped.
std::string WriteRelaxed(const Json& value);

}  // namespace JsonText
}  // namespace TalvoCli
