/*
 * Shaped checks a version's form, ParseVersion turns it into four numbers and CompareVersions
 * compares them part by part. Matches wraps these so that every failure becomes false.
 */
#include "install/version_rule.h"

#include <limits>
#include <vector>

#include "text/unicode.h"

namespace Talvo::VersionRule {
namespace {

// Splitting at every dot keeps empty pieces, so "1..2" gives {"1", "", "2"} and the empty text
// gives {""}; AllDigits then rejects both.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t dot = text.find('.');
    pieces.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return pieces;
    text.remove_prefix(dot + 1);
  }
}

bool AllDigits(std::string_view piece) {
  if (piece.empty()) return false;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int64_t ReadPart(std::string_view digits) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // The check comes before the multiplication, so value * 10 + digit never exceeds the maximum.
    // After 922337203685477580 the digit 7 passes, because (max - 7) / 10 is 922337203685477580,
    // but 8 throws, because (max - 8) / 10 is 922337203685477579.
    if (value > (max - digit) / 10) throw OverflowError("version part out of range: " + std::string(digits));
    value = value * 10 + digit;
  }
  return value;
}

bool Blank(std::optional<std::string_view> text) {
  return !text || TalvoCli::Unicode::Trim(*text).empty();
}

}  // namespace

bool Shaped(std::string_view text) {
  const std::vector<std::string_view> pieces = Split(text);
  if (pieces.size() > 4) return false;
  for (const std::string_view piece : pieces) {
    if (!AllDigits(piece)) return false;
  }
  return true;
}

Parsed ParseVersion(std::optional<std::string_view> text) {
  if (!text) throw FormatError("not a version");
  const std::string_view trimmed = TalvoCli::Unicode::Trim(*text);
  if (!Shaped(trimmed)) throw FormatError("not a version: " + std::string(*text));
  Parsed parts{};
  std::size_t i = 0;
  // Shaped allows at most four pieces, so i stays within the array; parts that are not filled keep
  // the 0 from value-initialisation.
  for (const std::string_view piece : Split(trimmed)) parts[i++] = ReadPart(piece);
  return parts;
}

int CompareVersions(const Parsed& a, const Parsed& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The first part that differs decides, so 1.10 is newer than 1.9 and 1.0.8 equals 1.0.8.0.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool Matches(std::optional<std::string_view> a, std::optional<std::string_view> b) noexcept {
  if (Blank(a) || Blank(b)) return false;
  try {
    return CompareVersions(ParseVersion(a), ParseVersion(b)) == 0;
  } catch (const std::exception&) {
    return false;  // format, overflow, or no memory for a message: never a match
  }
}

}  // namespace Talvo::VersionRule
