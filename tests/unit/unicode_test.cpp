/*
 * Checks the Unicode helpers against fixed tables and against the database's normalization
 * conformance file. The helpers covered are general category lookup, simple case mappings,
 * lowering, case-insensitive equality, white space and trimming, and NFD and NFC. Expected values
 * are written as code points and encoded with Utf8; Hex turns strings into lists of code points so
 * that failures show which characters differ. Bad UTF-8 is read as U+FFFD by ToLower, Nfd and Nfc,
 * while Trim keeps bad bytes and treats them as not white space.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/utf.h"

namespace TalvoCli::Unicode {
namespace {

// Encodes each code point with Utf::Append, so expected values can be written as UTF-32 literals.
std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t cp : text) Utf::Append(out, cp);
  return out;
}

// "0041 0301" style, for failure messages.
std::string Hex(std::string_view utf8) {
  // Utf::Next reads one code point at pos and moves pos past it. For example, "e" followed by a
  // combining acute gives "0065 0301", and an empty input gives "(empty)" so it stands out from a
  // blank.
  std::string out;
  char buffer[16];
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(Utf::Next(utf8, pos)));
    out += buffer;
  }
  return out.empty() ? "(empty)" : out;
}

// Indexes the names by the enumerator's integer value, so this order must match Category's,
// starting with Lu at 0. Comparing names gives readable failures.
std::string CategoryName(Category c) {
  static const char* const names[] = {"Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me",
                                      "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe", "Pi",
                                      "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl",
                                      "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
  return names[static_cast<int>(c)];
}

// Unassigned code points, noncharacters and values past 0x10FFFF all give Cn, surrogates give Cs,
// and private use gives Co. The cases near the ranges check the first, a middle and the last code
// point, plus the one just after.
TEST(UnicodeCategory, TableOfCodePoints) {
  const struct {
    char32_t cp;
    Category expected;
  } cases[] = {
      {0x0000, Category::Cc},   {0x0041, Category::Lu},   {0x0061, Category::Ll},
      {0x0030, Category::Nd},   {0x005F, Category::Pc},   {0x00E9, Category::Ll},
      {0x01C5, Category::Lt},   {0x02B0, Category::Lm},   {0x0301, Category::Mn},
      {0x0903, Category::Mc},   {0x20DD, Category::Me},   {0x2160, Category::Nl},
      {0x00BD, Category::No},   {0x2013, Category::Pd},   {0x0028, Category::Ps},
      {0x0029, Category::Pe},   {0x00AB, Category::Pi},   {0x00BB, Category::Pf},
      {0x0021, Category::Po},   {0x002B, Category::Sm},   {0x20AC, Category::Sc},
      {0x005E, Category::Sk},   {0x00A9, Category::So},   {0x00A0, Category::Zs},
      {0x3000, Category::Zs},   {0x2028, Category::Zl},   {0x2029, Category::Zp},
      {0x200B, Category::Cf},   {0xFEFF, Category::Cf},   {0xE000, Category::Co},
      {0xF8FF, Category::Co},   {0xD800, Category::Cs},   {0xDFFF, Category::Cs},
      {0x0378, Category::Cn},   {0xFFFF, Category::Cn},   {0xFDD0, Category::Cn},
      {0x10FFFF, Category::Cn}, {0x110000, Category::Cn}, {0xFFFFFFFF, Category::Cn},
      {0x1F600, Category::So},  {0x10400, Category::Lu},  {0x10FFFD, Category::Co},
      // Inside First/Last ranges of the database, and just past their ends.
      {0x4E00, Category::Lo},   {0x6C34, Category::Lo},   {0x9FFF, Category::Lo},
      {0x3400, Category::Lo},   {0x4DBF, Category::Lo},   {0x4DC0, Category::So},
      {0xAC00, Category::Lo},   {0xD7A3, Category::Lo},   {0xD7A4, Category::Cn},
      {0x20000, Category::Lo},  {0x2A6DF, Category::Lo},  {0x2A6E0, Category::Cn},
      {0x31350, Category::Lo},  {0x323AF, Category::Lo},  {0x323B0, Category::Cn},
      {0xF0000, Category::Co},  {0xFFFFE, Category::Cn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CategoryName(GetCategory(c.cp)), CategoryName(c.expected))
        << std::hex << "U+" << static_cast<unsigned long>(c.cp);
  }
}

// Each mapping gives exactly one code point. Where only a longer mapping exists, or the value is a
// surrogate or out of range, the code point comes back unchanged.
TEST(UnicodeCase, SimpleMappings) {
  const struct {
    char32_t cp, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {0x00E9, 0x00C9, 0x00E9},
      {0x00DF, 0x00DF, 0x00DF},    // ß has only a full (two-letter) upper case
      {0x1E9E, 0x1E9E, 0x00DF},
      {0x01C4, 0x01C4, 0x01C6},
      {0x01C5, 0x01C4, 0x01C6},    // title case ǅ
      {0x01C6, 0x01C4, 0x01C6},
      {0x03C2, 0x03A3, 0x03C2},    // final sigma
      {0x03C3, 0x03A3, 0x03C3},
      {0x03A3, 0x03A3, 0x03C3},
      {0x0130, 0x0130, 0x0069},    // İ lowers to plain i
      {0x0131, 0x0049, 0x0131},    // ı uppers to plain I
      {0x017F, 0x0053, 0x017F},
      {0x212A, 0x212A, 0x006B},    // Kelvin sign
      {0x00B5, 0x039C, 0x00B5},
      {0x1F88, 0x1F88, 0x1F80},    // has only a full upper case
      {0x10400, 0x10400, 0x10428},
      {0x10428, 0x10400, 0x10428},
      {0x1F600, 0x1F600, 0x1F600},
      {0xD800, 0xD800, 0xD800},
      {0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleUpper(c.cp), c.upper) << std::hex << "U+" << static_cast<unsigned long>(c.cp);
    EXPECT_EQ(SimpleLower(c.cp), c.lower) << std::hex << "U+" << static_cast<unsigned long>(c.cp);
  }
}

TEST(UnicodeCase, ToLower) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Hello, World 42", "hello, world 42"},
      {"\xC3\x89" "CLAIR Stra\xC3\x9F" "e", "\xC3\xA9" "clair stra\xC3\x9F" "e"},
      {"\xC7\x85", "\xC7\x86"},                                  // ǅ -> ǆ
      {"\xC4\xB0stanbul", "istanbul"},                           // one character, no dot added
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83"},  // no final-sigma context
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"A\xFF" "B\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},    // bad bytes read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(ToLower(c.in)), Hex(c.out)) << Hex(c.in);
}

// Code points are compared by their simple upper case. Final and ordinary sigma both upper to
// capital sigma, so they are equal; the Kelvin sign uppers to itself while "k" uppers to "K", so
// they are not. Each case is checked in both orders to prove the result does not depend on the
// argument order.
TEST(UnicodeCase, EqualsIgnoreCaseUsesSimpleUpperCase) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "ABC", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"", "a", false},
      {"\xC3\x89" "clair", "\xC3\xA9" "CLAIR", true},
      {"stra\xC3\x9F" "e", "STRASSE", false},         // no full case mapping
      {"\xC3\x9F", "\xE1\xBA\x9E", false},            // ß and ẞ: simple upper of ß is ß
      {"\xCF\x82", "\xCE\xA3", true},                 // ς and Σ
      {"\xCF\x82", "\xCF\x83", true},                 // ς and σ
      {"\xC4\xB1", "I", true},                        // ı has upper case I
      {"\xC4\xB1", "i", true},
      {"\xC5\xBF", "s", true},                        // ſ has upper case S
      {"k", "\xE2\x84\xAA", false},                   // Kelvin sign only lowers to k
      {"\xC4\xB0", "i", false},                       // İ only lowers to i
      {"\xC3\xA9", "e\xCC\x81", false},               // no normalisation
      {"\xC7\x84", "\xC7\x85", true},
      {"\xF0\x90\x90\x80x", "\xF0\x90\x90\xA8X", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << Hex(c.a) << " vs " << Hex(c.b);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << Hex(c.b) << " vs " << Hex(c.a);
  }
}

// White space includes the next-line control and the Unicode space separators. Zero-width
// characters, the byte order mark and values past 0x10FFFF are not white space.
TEST(UnicodeWhiteSpace, CodePoints) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2007, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t notWhite[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,
                               0x86,   0x180E, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x3001,
                               0xFFFD, 0x110000};
  for (const char32_t cp : white)
    EXPECT_TRUE(IsWhiteSpace(cp)) << std::hex << static_cast<unsigned long>(cp);
  for (const char32_t cp : notWhite)
    EXPECT_FALSE(IsWhiteSpace(cp)) << std::hex << static_cast<unsigned long>(cp);
}

// Only whole, well-formed white space characters are removed from either end. A stray continuation
// byte or a truncated sequence stops the trim where it stands.
TEST(UnicodeWhiteSpace, Trim) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"x", "x"},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\xC2\xA0x\xC2\xA0", "x"},                          // no-break space
      {"\xE3\x80\x80x y\xE3\x80\x80", "x y"},              // ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"\xC2\x85x\xE1\x9A\x80\xE2\x81\x9F", "x"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {" \xC2\xA0\xE3\x80\x80\t", ""},
      // Bad bytes are not white space, even when they look like the tail of one.
      {"x\xA0", "x\xA0"},
      {"\xA0x", "\xA0x"},
      {"x\x80\x80 ", "x\x80\x80"},
      {"x \x80", "x \x80"},
      {"x\xC2\xA0\xA0", "x\xC2\xA0\xA0"},
      {"x\xE3\x80", "x\xE3\x80"},
      {"x\xE2\xE2\x80\xA8", "x\xE2"},
      {" \x80\xE3\x80\x80", "\x80"},
      {"\xF0\x80\x80\x80\x80 ", "\xF0\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    const std::string_view trimmed = Trim(c.in);
    EXPECT_EQ(Hex(trimmed), Hex(c.out)) << Hex(c.in);
    // Hex reads bad bytes as U+FFFD, which would hide a difference in them, so the raw bytes are
    // compared as well.
    EXPECT_EQ(std::string(trimmed), c.out) << Hex(c.in);
    // Trim returns a view into its input, not a copy, so a non-empty result must lie within c.in's
    // bytes.
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), c.in.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.in.data() + c.in.size());
    }
  }
}

TEST(UnicodeNormalization, Cases) {
  const struct {
    std::u32string in, nfd, nfc;
  } cases[] = {
      {U"plain ascii", U"plain ascii", U"plain ascii"},
      {U"\u00E9", U"e\u0301", U"\u00E9"},
      {U"e\u0301", U"e\u0301", U"\u00E9"},
      {U"\u212B", U"A\u030A", U"\u00C5"},                    // singleton: Ångström sign
      {U"\u0344", U"\u0308\u0301", U"\u0308\u0301"},         // excluded non-starter
      {U"\u0958", U"\u0915\u093C", U"\u0915\u093C"},         // listed exclusion
      {U"\u1E0B\u0323", U"d\u0323\u0307", U"\u1E0D\u0307"},  // reordered, then composed
      {U"a\u0301\u0301", U"a\u0301\u0301", U"\u00E1\u0301"},  // second accent blocked
      {U"\u0301e", U"\u0301e", U"\u0301e"},                  // leading non-starter
      {U"\uD55C", U"\u1112\u1161\u11AB", U"\uD55C"},         // Hangul LVT
      {U"\u1112\u1161", U"\u1112\u1161", U"\uD558"},         // Hangul LV
      {U"\uD558\u11AB", U"\u1112\u1161\u11AB", U"\uD55C"},
      {U"\uAC00\u11A7", U"\u1100\u1161\u11A7", U"\uAC00\u11A7"},  // U+11A7 is no trailing jamo
      {U"\uAC01\u11A8", U"\u1100\u1161\u11A8\u11A8", U"\uAC01\u11A8"},  // LVT takes no second T
      {U"\U0001D15E", U"\U0001D157\U0001D165", U"\U0001D157\U0001D165"},
      {U"\U000110AB", U"\U000110A5\U000110BA", U"\U000110AB"},
      {U"\U0001F600", U"\U0001F600", U"\U0001F600"},
  };
  for (const auto& c : cases) {
    const std::string in = Utf8(c.in);
    EXPECT_EQ(Hex(Nfd(in)), Hex(Utf8(c.nfd))) << "NFD of " << Hex(in);
    EXPECT_EQ(Hex(Nfc(in)), Hex(Utf8(c.nfc))) << "NFC of " << Hex(in);
  }
  // Bad bytes read as U+FFFD, which is a starter nothing composes with.
  EXPECT_EQ(Nfc("e\xFF\xCC\x81"), "e\xEF\xBF\xBD\xCC\x81");
  EXPECT_EQ(Nfd("\xC3\xA9\xE2\x82"), "e\xCC\x81\xEF\xBF\xBD");
  EXPECT_EQ(Nfc(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// The marks after one letter are as many as the text holds: reordering them must not take
// time in the square of their number (an insertion sort took minutes on 320,000).
TEST(UnicodeNormalization, LongRunOfMarksIsReorderedQuickly) {
  // The marks alternate between combining classes 230 and 220. NFD's stable reordering must move
  // the 160,000 dots below ahead of the acutes while keeping the order within each class.
  constexpr std::size_t kMarks = 320000;
  std::u32string in = U"a";
  for (std::size_t i = 0; i < kMarks; ++i) in += i % 2 == 0 ? U'\u0301' : U'\u0323';  // 230, 220
  in += U"b\u0301\u0323";
  const std::string text = Utf8(in);
  const auto start = std::chrono::steady_clock::now();
  const std::string nfd = Nfd(text);
  const std::string nfc = Nfc(text);
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit is generous; it fails only if the reordering grows with the square of the number of
  // marks.
  EXPECT_LT(took, std::chrono::seconds(20));

  std::u32string wantNfd = U"a";
  wantNfd.append(kMarks / 2, U'\u0323');
  wantNfd.append(kMarks / 2, U'\u0301');
  wantNfd += U"b\u0323\u0301";
  EXPECT_TRUE(nfd == Utf8(wantNfd)) << "NFD differs";
  // The first dot below composes; the acutes are blocked by the dots left before them.
  std::u32string wantNfc = U"\u1EA1";
  wantNfc.append(kMarks / 2 - 1, U'\u0323');
  wantNfc.append(kMarks / 2, U'\u0301');
  // "b" followed by its marks in NFD order: the dot below composes with it and the acute is left
  // after.
  wantNfc += U"\u1E05\u0301";
  EXPECT_TRUE(nfc == Utf8(wantNfc)) << "NFC differs";
}

// NormalizationTest.txt of the database, every line and every conformance column.
class UnicodeNormalizationTest : public ::testing::Test {
 protected:
  // Counts every failure but reports only the first ten, so one systematic fault does not flood
  // the output. The final check of failures_ still catches the rest.
  void Expect(const std::string& expected, const std::string& actual, const char* what,
              const std::string& line) {
    if (expected == actual) return;
    if (++failures_ <= 10) {
      ADD_FAILURE() << what << ": expected " << Hex(expected) << ", got " << Hex(actual)
                    << "\n  line: " << line;
    }
  }

  // Parses a field of space-separated hex code points, e.g. "0041 0301", into UTF-8. An empty
  // field gives an empty string.
  static std::string Field(const std::string& hex) {
    std::istringstream in(hex);
    std::string out;
    unsigned long cp;
    while (in >> std::hex >> cp) Utf::Append(out, static_cast<char32_t>(cp));
    return out;
  }

  int failures_ = 0;
};

TEST_F(UnicodeNormalizationTest, ConformanceFile) {
  std::ifstream file(TALVO_NORMALIZATION_TEST);
  ASSERT_TRUE(file) << "cannot open " << TALVO_NORMALIZATION_TEST;

  // Indexed by code point, one entry for each value from 0 to 0x10FFFF.
  std::vector<bool> listedAlone(0x110000);  // in the file's section of single characters
  std::string line, part;
  int lines = 0;
  while (std::getline(file, line)) {
    // Removes a trailing carriage return so that files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Lines starting with "@" begin a part; part keeps the first word, such as "@Part1".
    if (line[0] == '@') {
      part = line.substr(0, line.find(' '));
      continue;
    }
    std::vector<std::string> c;
    std::istringstream fields(line);
    // Reads at most five semicolon-separated columns, so anything after the fifth is ignored.
    for (std::string field; c.size() < 5 && std::getline(fields, field, ';');)
      c.push_back(Field(field));
    ASSERT_EQ(c.size(), 5u) << line;
    ++lines;

    // NFC of columns one to three must give column two, and NFC of columns four and five must give
    // column four. The NFD checks below do the same with columns three and five.
    Expect(c[1], Nfc(c[0]), "c2 == NFC(c1)", line);
    Expect(c[1], Nfc(c[1]), "c2 == NFC(c2)", line);
    Expect(c[1], Nfc(c[2]), "c2 == NFC(c3)", line);
    Expect(c[3], Nfc(c[3]), "c4 == NFC(c4)", line);
    Expect(c[3], Nfc(c[4]), "c4 == NFC(c5)", line);
    Expect(c[2], Nfd(c[0]), "c3 == NFD(c1)", line);
    Expect(c[2], Nfd(c[1]), "c3 == NFD(c2)", line);
    Expect(c[2], Nfd(c[2]), "c3 == NFD(c3)", line);
    Expect(c[4], Nfd(c[3]), "c5 == NFD(c4)", line);
    Expect(c[4], Nfd(c[4]), "c5 == NFD(c5)", line);

    // Each line of this part must hold a single code point, which is marked as listed so the sweep
    // below skips it.
    if (part == "@Part1") {  // the section that lists single characters
      std::size_t pos = 0;
      const char32_t cp = Utf::Next(c[0], pos);
      ASSERT_EQ(pos, c[0].size()) << "expected a single character: " << line;
      listedAlone[cp] = true;
    }
  }
  // Guards against an empty, truncated or wrong file passing with few lines checked.
  EXPECT_GT(lines, 19000);

  // Every character not listed alone in the file is its own NFC and NFD.
  int invariant = 0;
  // Every code point neither listed alone nor a surrogate must be its own NFC and NFD. Surrogates
  // are skipped because they are not scalar values.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (listedAlone[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    const std::string s = Utf8(std::u32string(1, cp));
    Expect(s, Nfc(s), "X == NFC(X)", "(not listed)");
    Expect(s, Nfd(s), "X == NFD(X)", "(not listed)");
    ++invariant;
  }
  // More than a million checks shows the sweep covered nearly the whole range of code points.
  EXPECT_GT(invariant, 1000000);
  EXPECT_EQ(failures_, 0);
}

}  // namespace
}  // namespace TalvoCli::Unicode
