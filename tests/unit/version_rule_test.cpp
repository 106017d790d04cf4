// Version texts: their shape, parsing with its two failures, ordering and matching.
#include "install/version_rule.h"

#include <gtest/gtest.h>

namespace Talvo {
namespace {

using VersionRule::Parsed;

// Shaped accepts one to four dot-separated runs of ASCII digits, leading zeros included. Any fifth
// run, empty run, letter, sign, white space or non-ASCII digit fails.
TEST(VersionRule, ShapeTakesOneToFourRunsOfAsciiDigitsAndNothingElse) {
  const struct {
    const char* text;
    bool shaped;
  } cases[] = {
      {"1", true},          {"1.2.3.4", true},   {"01.002", true},  {"0.0.0.0", true},
      {"1.2.3.4.5", false}, {"", false},         {"1..2", false},   {"1.", false},
      {".1", false},        {"v1.2", false},     {"1.2-beta", false}, {"+1", false},
      {"-1", false},        {" 1.2", false},     {"1.2 ", false},   {"1 .2", false},
      {"1.2\t", false},     {"\xd9\xa1", false},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
  };
  // The quotes streamed around the text keep white-space cases visible when one fails.
  for (const auto& c : cases) EXPECT_EQ(c.shaped, VersionRule::Shaped(c.text)) << '"' << c.text << '"';
}

// ParseVersion trims surrounding white space, even non-ASCII space such as EM SPACE, drops leading
// zeros and fills missing parts with 0, so " 1.2 " gives {1, 2, 0, 0}. The largest signed 64-bit
// value, 9223372036854775807, still fits after three leading zeros.
TEST(VersionRule, ParseFillsFourPartsAfterTrimming) {
  const struct {
    const char* text;
    Parsed parts;
  } cases[] = {
      {" 1.2 ", {1, 2, 0, 0}},
      {"01.002", {1, 2, 0, 0}},
      {"1.2.3.4", {1, 2, 3, 4}},
      {"\xe2\x80\x83" "7\n", {7, 0, 0, 0}},  // EM SPACE and a line end are white space
      {"9223372036854775807", {9223372036854775807, 0, 0, 0}},
      {"0009223372036854775807.1", {9223372036854775807, 1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parts, VersionRule::ParseVersion(c.text)) << c.text;
}

// Two failures are checked. FormatError says "not a version" when no text is given, and otherwise
// appends the input exactly as passed, before trimming. OverflowError is thrown for a well-shaped
// part too large to hold.
TEST(VersionRule, ParseFailuresSayWhatWasGiven) {
  try {
    VersionRule::ParseVersion(std::nullopt);
    ADD_FAILURE() << "no text parsed";
  } catch (const VersionRule::FormatError& e) {
    EXPECT_STREQ("not a version", e.what());
  }
  for (const char* text : {"1.2.3.4.5", "1..2", "1.2.", "-1.2", " v1.2 ", ""}) {
    try {
      VersionRule::ParseVersion(text);
      ADD_FAILURE() << text << " parsed";
    } catch (const VersionRule::FormatError& e) {
      EXPECT_EQ(std::string("not a version: ") + text, e.what());  // the untrimmed input
    }
  }
  // One past the largest signed 64-bit value in the first part, or a 20-digit later part,
  // overflows rather than failing on shape.
  EXPECT_THROW(VersionRule::ParseVersion("9223372036854775808"), VersionRule::OverflowError);
  EXPECT_THROW(VersionRule::ParseVersion("1.99999999999999999999"), VersionRule::OverflowError);
}

// CompareVersions gives -1, 0 or 1, comparing numerically part by part with missing parts as zero.
// "1.10" beats "1.9" because 10 > 9, and "2" is below "10" although it sorts after it as text.
TEST(VersionRule, CompareIsNumericPartByPart) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10", "1.9", 1},          {"1.2", "1.2.0.0", 0},   {"2", "10", -1},
      {"1.0.8", "1.0.9", -1},      {"1.0.9.1", "1.0.9", 1}, {"0", "0.0.0.0", 0},
      {"9223372036854775807", "9223372036854775806.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.order, VersionRule::CompareVersions(VersionRule::ParseVersion(c.a), VersionRule::ParseVersion(c.b)))
        << c.a << " vs " << c.b;
    // Swapping the operands must negate the result, which checks that the ordering is
    // antisymmetric.
    EXPECT_EQ(-c.order, VersionRule::CompareVersions(VersionRule::ParseVersion(c.b), VersionRule::ParseVersion(c.a)));
  }
}

// Matches is true only when both sides parse and compare equal. Absent, empty, blank, suffixed,
// overflowing or five-part texts never match, not even an identical copy of themselves.
TEST(VersionRule, MatchesOnlyTwoVersionsOfEqualValue) {
  const struct {
    std::optional<std::string_view> a;
    std::optional<std::string_view> b;
    bool match;
  } cases[] = {
      {"1.0.8.0", "1.0.8", true},
      {" 1.0.8 ", "1.0.8", true},
      {"01.0.8", "1.0.8", true},
      {"1.0.8", "1.0.9", false},
      {"", "", false},
      {"  ", "  ", false},
      {"", "1.0.8", false},
      {std::nullopt, "1.0.8", false},
      {std::nullopt, std::nullopt, false},
      {"1.0.8 (release)", "1.0.8 (release)", false},
      {"1.0.8-beta", "1.0.8-beta", false},
      {"99999999999999999999", "99999999999999999999", false},
      {"1.0.8", "1.0.8.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.match, VersionRule::Matches(c.a, c.b))
        << (c.a ? *c.a : "(none)") << " / " << (c.b ? *c.b : "(none)");
  }
}

}  // namespace
}  // namespace Talvo
