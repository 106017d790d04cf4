#pragma once
// What a version text is and how versions compare: one to four dot-separated numbers of ASCII
// digits, each within the signed 64-bit range, missing parts counting as 0.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Talvo::VersionRule {

/// Four parts, the missing trailing ones 0.
using Parsed = std::array<std::int64_t, 4>;

/// A text that is no version ("not a version", or "not a version: " and the input).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A part beyond the signed 64-bit range.
class OverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

/// True when `text` is one to four dot-separated runs of ASCII digits, with nothing else:
/// no trimming, so white space anywhere makes it false.
bool Shaped(std::string_view text);

/// The four parts of the version, after trimming white space at both ends. Throws
/// FormatError for no text or a text that is no version, OverflowError for a part above the
/// largest signed 64-bit value.
Parsed ParseVersion(std::optional<std::string_view> text);

/// -1, 0 or 1 as `a` is older than, equal to or newer than `b`.
int CompareVersions(const Parsed& a, const Parsed& b);

/// True when both texts are versions that denote the same version (1.0.8.0 matches 1.0.8);
/// false for none, blank or malformed texts. Never throws.
bool Matches(std::optional<std::string_view> a, std::optional<std::string_view> b) noexcept;

}  // namespace Talvo::VersionRule
