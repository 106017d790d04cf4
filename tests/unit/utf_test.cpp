/*
 * Tests the UTF-8 and UTF-16 helpers: decoding with Next, encoding with Append, validation,
 * sanitizing, UTF-16 unit counting and prefix cutting, lossy and exact UTF-16 conversion, and the
 * ASCII check. One table of byte sequences and their expected code points drives several checks at
 * once. Re-encoding the expected code points gives the expected Sanitize output and UTF-16 round
 * trip, and counting them gives the expected unit count.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace TalvoCli::Utf {
namespace {

// Renders each byte as two uppercase hex digits and a space; the buffer holds those three chars
// and the NUL. Comparing these strings makes failures show bytes rather than raw text.
std::string Hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (const char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

// Decodes the whole text with Next. It stops with a failure if Next does not move forward or moves
// past the end, which would otherwise loop forever or read out of range.
std::vector<char32_t> DecodeAll(std::string_view utf8) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t before = pos;
    out.push_back(Next(utf8, pos));
    if (pos <= before || pos > utf8.size()) {
      ADD_FAILURE() << "Next did not advance within the text at " << before;
      break;
    }
  }
  return out;
}

// Short name so the table rows stay readable.
constexpr char32_t R = Replacement;

struct DecodeCase {
  std::string bytes;
  std::vector<char32_t> expected;
};

// Bad input reads as one U+FFFD per maximal subpart (the longest start of a well-formed
// sequence, else one byte).
const DecodeCase kDecodeCases[] = {
    {"", {}},
    {"A", {0x41}},
    {"\x7F", {0x7F}},
    {"\xC2\x80", {0x80}},
    {"\xC3\xA9", {0xE9}},
    {"\xDF\xBF", {0x7FF}},
    {"\xE0\xA0\x80", {0x800}},
    {"\xED\x9F\xBF", {0xD7FF}},
    {"\xEE\x80\x80", {0xE000}},
    {"\xEF\xBF\xBD", {0xFFFD}},  // a real U+FFFD
    {"\xEF\xBF\xBF", {0xFFFF}},
    {"\xF0\x90\x80\x80", {0x10000}},
    {"\xF0\x9F\x98\x80", {0x1F600}},
    {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
    // Overlong forms.
    {"\xC0\x80", {R, R}},
    {"\xC1\xBF", {R, R}},
    {"\xE0\x80\x80", {R, R, R}},
    {"\xE0\x9F\xBF", {R, R, R}},
    {"\xF0\x80\x80\x80", {R, R, R, R}},
    {"\xF0\x8F\xBF\xBF", {R, R, R, R}},
    // Encoded surrogates and values above U+10FFFF.
    {"\xED\xA0\x80", {R, R, R}},
    {"\xED\xBF\xBF", {R, R, R}},
    {"\xF4\x90\x80\x80", {R, R, R, R}},
    {"\xF5\x80\x80\x80", {R, R, R, R}},
    {"\xFF", {R}},
    {"\xFE\xFF", {R, R}},
    // Stray continuation bytes.
    {"\x80", {R}},
    {"\xBF" "A", {R, 0x41}},
    {"\x80\x80\x80\x80", {R, R, R, R}},
    // Truncated sequences: one U+FFFD for the started sequence.
    {"\xE2\x82", {R}},
    {"\xE2\x82" "A", {R, 0x41}},
    {"\xC3", {R}},
    {"\xF0\x9F\x98", {R}},
    {"\xF0\x9F\x98" "A", {R, 0x41}},
    {"\xE2\x28\xA1", {R, 0x28, R}},
    {"\xE2\x82\xE2\x82\xAC", {R, 0x20AC}},
    {"a\xC3\xA9\xF0\x9F\x98\x80z", {0x61, 0xE9, 0x1F600, 0x7A}},
};

// For each case, the expected code points are re-encoded one by one. A supplementary code point
// such as 0x1F600 adds 2 units and any other adds 1. Any R marks the input as bad, except the one
// row that encodes U+FFFD itself, which is valid.
TEST(UtfDecode, TableOfSequences) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(DecodeAll(c.bytes), c.expected);

    std::string reencoded;
    bool clean = true;
    std::size_t units = 0;
    for (const char32_t cp : c.expected) {
      Append(reencoded, cp);
      clean = clean && cp != R;
      units += cp >= 0x10000 ? 2 : 1;
    }
    const bool realReplacement = c.bytes == "\xEF\xBF\xBD";
    EXPECT_EQ(IsValid(c.bytes), clean || realReplacement);
    // Sanitize must equal the re-encoding, so each bad subpart becomes exactly one encoded U+FFFD
    // and good sequences are kept byte for byte.
    EXPECT_EQ(Hex(Sanitize(c.bytes)), Hex(reencoded));
    EXPECT_TRUE(IsValid(Sanitize(c.bytes)));
    // Bad input counts one unit per U+FFFD it reads as.
    EXPECT_EQ(Utf16Length(c.bytes), units);
    EXPECT_EQ(FromUtf16(ToUtf16(c.bytes)), reencoded);
  }
}

// Every scalar value, surrogates skipped, must encode and decode back to itself with pos at the
// end. The first failure ends the loop so over a million cases cannot flood the output.
TEST(UtfDecode, EveryScalarValueRoundTrips) {
  std::string all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    Append(one, cp);
    std::size_t pos = 0;
    const char32_t back = Next(one, pos);
    if (back != cp || pos != one.size()) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned long>(cp) << " -> "
                    << Hex(one);
      return;
    }
    all += one;
  }
  EXPECT_TRUE(IsValid(all));
  EXPECT_EQ(FromUtf16(ToUtf16(all)), all);
  EXPECT_EQ(ToUtf16(all).size(), Utf16Length(all));
}

// Append must add to what the string holds, leaving the leading "x". Surrogates and values past
// 0x10FFFF must come out as the encoded U+FFFD.
TEST(UtfEncode, ShortestFormAndReplacementForNonScalars) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    Append(out, c.cp);
    EXPECT_EQ(Hex(out), Hex("x" + c.bytes)) << std::hex << static_cast<unsigned long>(c.cp);
  }
}

TEST(UtfUtf16, SurrogatePairsAndLoneSurrogates) {
  EXPECT_EQ(ToUtf16("a\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::u16string{0x61, 0x20AC, 0xD83D, 0xDE00}));
  // The encoded surrogate is three bad bytes, hence three U+FFFD units.
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));

  // `exact`: what FromUtf16Exact gives, which ToUtf16Exact turns back into the same units.
  const struct {
    std::u16string units;
    std::string utf8;
    std::string exact;
  } cases[] = {
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {{0xD800}, "\xEF\xBF\xBD", "\xED\xA0\x80"},
      {{0xDC00}, "\xEF\xBF\xBD", "\xED\xB0\x80"},
      {{0xD800, 0x41}, "\xEF\xBF\xBD" "A", "\xED\xA0\x80" "A"},
      {{0x41, 0xDBFF}, "A\xEF\xBF\xBD", "A\xED\xAF\xBF"},
      {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xB0\x80\xED\xA0\x80"},  // reversed pair
      {{0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {{0xFFFF, 0xE000}, "\xEF\xBF\xBF\xEE\x80\x80", "\xEF\xBF\xBF\xEE\x80\x80"},
      {{0xFFFD, 0xD7FF}, "\xEF\xBF\xBD\xED\x9F\xBF", "\xEF\xBF\xBD\xED\x9F\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(FromUtf16(c.units)), Hex(c.utf8));
    EXPECT_EQ(Hex(FromUtf16Exact(c.units)), Hex(c.exact));
    EXPECT_TRUE(ToUtf16Exact(c.exact) == c.units) << Hex(c.exact);
  }
  // Valid text reads the same both ways; only the surrogates' own form is taken back.
  EXPECT_EQ(ToUtf16("a\xE2\x82\xAC\xF0\x9F\x98\x80"), ToUtf16Exact("a\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // An incomplete surrogate form is not taken back: each of its two bytes reads as U+FFFD.
  EXPECT_EQ(ToUtf16Exact("\xED\xA0"), (std::u16string{0xFFFD, 0xFFFD}));
  // The overlong pair stays two U+FFFD, while the complete surrogate form after it becomes the
  // unit 0xDFFF.
  EXPECT_EQ(ToUtf16Exact("\xC0\xAF\xED\xBF\xBF"), (std::u16string{0xFFFD, 0xFFFD, 0xDFFF}));
}

// PrefixBytes gives the bytes of the longest prefix that fits in the given units without splitting
// a pair. For text below, 2 units gives 1 byte because the emoji needs both of its units, 3 units
// gives 5 and 5 units gives 9.
TEST(UtfCount, Utf16LengthAndPrefixNeverSplitAPair) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);

  // "a😀b€": 1 + 2 + 1 + 1 units, 1 + 4 + 1 + 3 bytes.
  const std::string text = "a\xF0\x9F\x98\x80" "b\xE2\x82\xAC";
  const std::size_t expected[] = {0, 1, 1, 5, 6, 9, 9};
  for (std::size_t units = 0; units < std::size(expected); ++units)
    EXPECT_EQ(PrefixBytes(text, units), expected[units]) << units << " units";
  EXPECT_EQ(PrefixBytes(text, static_cast<std::size_t>(-1)), text.size());
  EXPECT_EQ(PrefixBytes("\xF0\x9F\x98\x80", 1), 0u);
  EXPECT_EQ(PrefixBytes("", 3), 0u);
  // A bad byte counts one unit like the U+FFFD it reads as, and is cut whole.
  EXPECT_EQ(PrefixBytes("\xE2\x82" "ab", 2), 3u);
}

TEST(UtfAscii, AnyHighByteAnywhere) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii(std::string(1, '\0')));
  // 19 bytes are two 8-byte words plus a 3-byte tail, which 16 and 18 fall in.
  const std::string base(19, 'a');
  EXPECT_TRUE(IsAscii(base));
  EXPECT_TRUE(IsAscii(std::string(1, '\x7F')));
  // Positions inside the first word, at its edges, and in the tail past the last word.
  for (const std::size_t at : {0u, 7u, 8u, 15u, 16u, 18u}) {
    std::string text = base;
    text[at] = '\x80';
    EXPECT_FALSE(IsAscii(text)) << at;
  }
}

}  // namespace
}  // namespace TalvoCli::Utf
