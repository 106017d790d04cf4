/*
 * Checks the JsonText reader and its two writers against Json values. Each parse case pairs a text
 * with the value expected, or with no value when the text must be refused, and CheckParse runs
 * every case under its own trace name. The parse tests cover strictness, the nesting limit
 * JsonText::MaxDepth, replacement of lone surrogates and bad UTF-8, and member order with
 * duplicates. The write tests compare WriteEscaped, whose output stays within printable ASCII,
 * with WriteRelaxed, which leaves visible letters as UTF-8. They also check that both outputs read
 * back through Parse to the same value and handle trees far deeper than the parse limit.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace TalvoCli {
namespace {

// Appends depth copies of open, then inner, then depth copies of close; for example Nested(2, "[",
// "1", "]") gives "[[1]]", and a depth of 0 or less returns only inner. An inner text that is
// itself a container, like "[]", adds one more level.
std::string Nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// One parse expectation: an empty expected means Parse must return no value for text.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Json> expected;
};

// ASSERT_EQ returns from CheckParse itself when Parse's yes-or-no differs from the expectation, so
// *parsed is only read when both hold a value, and the remaining cases of that list are skipped
// after such a failure.
void CheckParse(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = JsonText::Parse(c.text);
    ASSERT_EQ(c.expected.has_value(), parsed.has_value());
    if (c.expected) {
      EXPECT_EQ(*c.expected, *parsed);
    }
  }
}

// Top-level scalars are accepted, but a text that is only the literal null reads as no value, so
// it cannot be told apart from a refused text; null inside a container is kept. Integers keep the
// full unsigned and signed 64-bit ranges, while 1e400, beyond a double, is refused.
TEST(JsonParse, ValuesAndStrictness) {
  CheckParse({
      {"object", R"({"a":1,"b":[true,false,null],"c":"x"})",
       Json::object({{"a", 1}, {"b", Json::array({true, false, nullptr})}, {"c", "x"}})},
      {"white space around and inside", " \t\r\n[ 1 ,\n2 ]\n ", Json::array({1, 2})},
      {"top-level string", R"("x")", Json("x")},
      {"top-level number", "1", Json(1)},
      {"top-level false", "false", Json(false)},
      {"empty array", "[]", Json::array()},
      {"empty object", "{}", Json::object()},
      {"null inside is kept", "[null]", Json::array({nullptr})},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9")", Json("\"\\/\b\f\n\r\tA\u00e9")},
      {"nul escape", R"("a\u0000b")", Json(std::string("a\0b", 3))},
      {"largest unsigned", "18446744073709551615",
       Json(std::numeric_limits<std::uint64_t>::max())},
      {"smallest signed", "-9223372036854775808",
       Json(std::numeric_limits<std::int64_t>::min())},
      {"fraction", "1.50", Json(1.5)},
      {"exponent", "-2.5e2", Json(-250.0)},
      // A leading byte order mark is tolerated, as nlohmann does.
      {"byte order mark", "\xEF\xBB\xBF[1]", Json::array({1})},

      {"literal null", "null", std::nullopt},
      {"literal null with spaces", " null\n", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only white space", " \n ", std::nullopt},
      {"line comment", "// note\n1", std::nullopt},
      {"block comment", "[1 /* note */]", std::nullopt},
      {"trailing comma in array", "[1,]", std::nullopt},
      {"trailing comma in object", R"({"a":1,})", std::nullopt},
      {"second value", "1 2", std::nullopt},
      {"trailing garbage", "[1] x", std::nullopt},
      {"extra close", R"({"a":1}})", std::nullopt},
      {"unterminated array", "[1,2", std::nullopt},
      {"unterminated string", R"(["abc)", std::nullopt},
      {"single quotes", "'x'", std::nullopt},
      {"bare member name", "{a:1}", std::nullopt},
      {"leading zero", "01", std::nullopt},
      {"NaN", "NaN", std::nullopt},
      {"number out of range", "1e400", std::nullopt},
      {"raw control character in string", "\"a\x01\"", std::nullopt},
      {"unknown escape", R"("\x41")", std::nullopt},
      {"short unicode escape", R"("\u12")", std::nullopt},
  });
}

// With MaxDepth at 64, as the case names say, nesting to exactly the limit parses to the same
// value as Json::parse and one level more is refused. The mixed texts alternate array and object,
// so MaxDepth / 2 = 32 pairs make 64 levels, and "[]" in place of "1" makes the 65th. Brackets
// inside strings, even after an escaped quote, are not counted, and 100000 levels are refused
// whether closed or not.
TEST(JsonParse, DepthLimit) {
  const std::string deepest = Nested(JsonText::MaxDepth, "[", "", "]");
  const std::string tooDeep = Nested(JsonText::MaxDepth + 1, "[", "", "]");
  const std::string deepestObject = Nested(JsonText::MaxDepth, R"({"a":)", "1", "}");
  const std::string tooDeepObject = Nested(JsonText::MaxDepth + 1, R"({"a":)", "1", "}");
  const std::string mixed = Nested(JsonText::MaxDepth / 2, R"([{"a":)", "1", "}]");
  const std::string mixedTooDeep = Nested(JsonText::MaxDepth / 2, R"([{"a":)", "[]", "}]");
  CheckParse({
      {"64 arrays", deepest, Json::parse(deepest)},
      {"65 arrays", tooDeep, std::nullopt},
      {"64 objects", deepestObject, Json::parse(deepestObject)},
      {"65 objects", tooDeepObject, std::nullopt},
      {"64 mixed", mixed, Json::parse(mixed)},
      {"65 mixed", mixedTooDeep, std::nullopt},
      {"brackets inside a string do not count", "[\"" + std::string(200, '[') + "\"]",
       Json::array({std::string(200, '[')})},
      {"escaped quote does not end the string",
       "[\"\\\"" + std::string(200, '{') + "\"]",
       Json::array({"\"" + std::string(200, '{')})},
      {"100000 open brackets", std::string(100000, '['), std::nullopt},
      {"100000 balanced brackets", Nested(100000, "[", "", "]"), std::nullopt},
  });
}

TEST(JsonParse, LoneSurrogatesReadAsReplacement) {
  CheckParse({
      {"lone high", R"("\ud800")", Json("\uFFFD")},
      {"lone low", R"("\udc00")", Json("\uFFFD")},
      {"upper-case hex", R"("\uDBFF")", Json("\uFFFD")},
      {"between letters", R"("a\ud800b")", Json("a\uFFFDb")},
      {"high before ordinary escape", R"("\ud800\u0041")", Json("\uFFFDA")},
      {"low then high", R"("\udc00\ud800")", Json("\uFFFD\uFFFD")},
      {"high then valid pair", R"("\ud800\ud800\udc00")", Json("\uFFFD\U00010000")},
      {"valid pair kept", R"("\ud83d\ude00")", Json("\U0001F600")},
      {"escaped backslash is not an escape", R"("\\ud800")", Json("\\ud800")},
      {"escape after escaped backslash", R"("\\\ud800")", Json("\\\uFFFD")},
      {"in member name and array", R"([{"\udfff":"\ud800x"}])",
       Json::array({Json::object({{"\uFFFD", "\uFFFDx"}})})},
      {"still must be a string", R"("\ud800)", std::nullopt},
  });
}

// Bytes that are not valid UTF-8 become one U+FFFD per stray byte or cut-off sequence inside
// strings and member names, but outside a string they still make the whole text invalid.
TEST(JsonParse, InvalidUtf8ReadsAsReplacement) {
  CheckParse({
      {"stray byte in string", "\"a\xFF" "b\"", Json("a\uFFFDb")},
      {"truncated sequence in string", "[\"\xC3\"]", Json::array({"\uFFFD"})},
      {"in member name", "{\"\xFE\":1}", Json::object({{"\uFFFD", 1}})},
      {"outside a string", "[1]\xFF", std::nullopt},
  });
}

// Members keep the order of the text rather than sorted order, at every level, and WriteRelaxed
// prints them back in that order.
TEST(JsonParse, MemberOrderAndDuplicates) {
  const auto ordered = JsonText::Parse(R"({"z":1,"a":2,"m":{"y":0,"b":0}})");
  ASSERT_TRUE(ordered);
  std::vector<std::string> names;
  for (const auto& [name, value] : ordered->items()) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"z", "a", "m"}), names);
  EXPECT_EQ(R"({"z":1,"a":2,"m":{"y":0,"b":0}})", JsonText::WriteRelaxed(*ordered));

  // A repeated name keeps its first place and takes the last value.
  const auto duplicate = JsonText::Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(duplicate);
  // size() of an object counts its members, so two means the repeated name replaced a member
  // rather than adding one.
  EXPECT_EQ(2u, duplicate->size());
  EXPECT_EQ(R"({"a":3,"b":2})", JsonText::WriteRelaxed(*duplicate));
}

// A value with the exact text each writer must produce: escaped from WriteEscaped, relaxed from
// WriteRelaxed.
struct WriteCase {
  const char* name;
  Json value;
  std::string escaped;
  std::string relaxed;
};

TEST(JsonWrite, BothStyles) {
  const std::vector<WriteCase> cases = {
      {"plain ASCII", "a b/c:1", R"("a b/c:1")", R"("a b/c:1")"},
      {"empty string", "", R"("")", R"("")"},
      {"quote", "\"", R"("\u0022")", R"("\"")"},
      {"backslash", "\\", R"("\\")", R"("\\")"},
      {"short forms", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001F")",
       R"("\u0000\u0001\u001F")"},
      {"delete", "\x7F", R"("\u007F")", R"("\u007F")"},
      {"markup and form characters", "&'+<>`", R"("\u0026\u0027\u002B\u003C\u003E\u0060")",
       R"("&'+<>`")"},
      {"letter with accent", "\u00e9", R"("\u00E9")", "\"\u00e9\""},
      {"CJK letters", "\u65e5\u672c", R"("\u65E5\u672C")", "\"\u65e5\u672c\""},
      {"next line control", "\u0085", R"("\u0085")", R"("\u0085")"},
      {"no-break space", "\u00a0", R"("\u00A0")", R"("\u00A0")"},
      {"ideographic space", "\u3000", R"("\u3000")", R"("\u3000")"},
      {"soft hyphen", "\u00ad", R"("\u00AD")", R"("\u00AD")"},
      {"zero width space", "\u200b", R"("\u200B")", R"("\u200B")"},
      {"line separator", "\u2028", R"("\u2028")", R"("\u2028")"},
      {"paragraph separator", "\u2029", R"("\u2029")", R"("\u2029")"},
      {"private use", "\ue000", R"("\uE000")", R"("\uE000")"},
      {"unassigned", "\u0378", R"("\u0378")", R"("\u0378")"},
      {"noncharacter", "\uffff", R"("\uFFFF")", R"("\uFFFF")"},
      {"emoji", "\U0001F600", R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},
      {"letter outside the BMP", "\U00020000", R"("\uD840\uDC00")", R"("\uD840\uDC00")"},
      {"last code point", "\U0010FFFF", R"("\uDBFF\uDFFF")", R"("\uDBFF\uDFFF")"},
      {"invalid UTF-8", "a\xFF" "b", R"("a\uFFFDb")", "\"a\uFFFDb\""},
      {"member names", Json::object({{"<\u00e9\">", 1}}), R"({"\u003C\u00E9\u0022\u003E":1})",
       "{\"<\u00e9\\\">\":1}"},
      {"nested order kept",
       Json::object({{"z", Json::object({{"b", 1}, {"a", Json::array({1, "x", nullptr})}})},
                     {"a", true}}),
       R"({"z":{"b":1,"a":[1,"x",null]},"a":true})",
       R"({"z":{"b":1,"a":[1,"x",null]},"a":true})"},
      {"empty containers", Json::array({Json::array(), Json::object()}), "[[],{}]", "[[],{}]"},
      {"literals", Json::array({true, false, nullptr}), "[true,false,null]",
       "[true,false,null]"},
      {"negative integer", -5, "-5", "-5"},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615",
       "18446744073709551615"},
      {"smallest signed", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808",
       "-9223372036854775808"},
      {"fraction", 1.5, "1.5", "1.5"},
      {"shortest round trip", 0.1, "0.1", "0.1"},
      {"whole float", 2.0, "2.0", "2.0"},
      {"large float", 1e100, "1e+100", "1e+100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.escaped, JsonText::WriteEscaped(c.value));
    EXPECT_EQ(c.relaxed, JsonText::WriteRelaxed(c.value));
  }
}

// Parse keeps a fraction as a double, so 1.50 reprints as 1.5; -0 comes back as an integer printed
// 0; and 12345678901234567890, above the signed 64-bit range, stays an exact unsigned integer.
TEST(JsonWrite, ParsedFractionReprintsShortest) {
  const auto parsed = JsonText::Parse(R"({"n":1.50,"i":-0,"big":12345678901234567890})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(R"({"n":1.5,"i":0,"big":12345678901234567890})", JsonText::WriteEscaped(*parsed));
}

// Each document holds text that WriteEscaped must escape, such as quotes, controls, non-ASCII
// letters, an embedded NUL and the last code point, plus 64-bit extremes, so the round trip
// through both writers covers every escape form.
TEST(JsonWrite, ParseReadsBackWhatWasWritten) {
  const std::vector<Json> documents = {
      Json::object({{"name", "a\"b\\c/<&'+>`"},
                    {"text", "\u00e9\u65e5\u2028\u200b\u00a0\U0001F600\u0085\x7F\x01\t\n"},
                    {"\U0001F600 key", Json::array({1, -5, 1.5, 0.1, true, false, nullptr})},
                    {"big", std::numeric_limits<std::uint64_t>::max()},
                    {"small", std::numeric_limits<std::int64_t>::min()}}),
      Json::array({Json::object({{"z", 1}, {"a", Json::object({{"y", Json::array()}})}})}),
      Json("\U0010FFFF\uffff\ue000"),
      Json(std::string("nul\0inside", 10)),
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.dump());
    const auto escaped = JsonText::WriteEscaped(document);
    // Only bytes 0x20 to 0x7E may appear, so no control byte, DEL or UTF-8 byte survives escaping.
    for (const unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << escaped;
    EXPECT_EQ(document, JsonText::Parse(escaped));
    EXPECT_EQ(document, JsonText::Parse(JsonText::WriteRelaxed(document)));
  }
}

TEST(JsonWrite, DeepTreesBuiltByTheProgramDoNotExhaustTheStack) {
  // Parsing stops at 64 levels, but trees the program builds itself (a course's entries)
  // can nest as deep as the service's depths say.
  constexpr int kDepth = 100000;
  // Starts from one empty array and wraps it kDepth - 1 times, so the tree has kDepth levels,
  // matching kDepth brackets on each side of the expected text.
  Json nested = Json::array();
  for (int i = 1; i < kDepth; ++i) {
    Json outer = Json::array();
    // The inner tree is moved into its new parent, so each step adds one level without copying the
    // levels already built.
    outer.push_back(std::move(nested));
    nested = std::move(outer);
  }
  const std::string expected = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(expected, JsonText::WriteRelaxed(nested));
  EXPECT_EQ(expected, JsonText::WriteEscaped(nested));
}

}  // namespace
}  // namespace TalvoCli
