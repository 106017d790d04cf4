/*
 * Tests the text guard on everything the program writes. Clean first turns ill-formed UTF-8 into
 * U+FFFD and then removes C0 controls other than tab and line feed, DEL and the C1 range.
 * NeedsClean must be true exactly when Clean would change the text. OneLine turns each line break
 * into a space. Line, Error and Prompt clean before writing, while RecordingOut captures both
 * streams.
 */
#include "shell/out.h"

#include <gtest/gtest.h>

#include "recording_out.h"
#include "text/utf.h"

namespace TalvoCli {
namespace {

using Testing::Line;
using Testing::RecordingOut;

TEST(OutClean, RemovesOnlyControlCharacters) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"carriage return before line feed", "a\r\nb", "a\nb"},
      {"escape of a colour sequence, not its text", "\x1b[31mred", "[31mred"},
      {"tabs and line feeds stay", "a\tb\nc", "a\tb\nc"},
      {"NUL, bell, backspace, DEL", std::string("a\0b\a\b\x7f", 6), "ab"},
      {"C1 next line U+0085", "a\xc2\x85z", "az"},
      {"C1 range ends at U+009F", "\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\xa0"},
      {"no-break space and accents stay", "\xc2\xa0\xc3\xa9t\xc3\xa9", "\xc2\xa0\xc3\xa9t\xc3\xa9"},
      {"format characters and emoji stay", "\xe2\x80\x8b\xf0\x9f\x98\x80", "\xe2\x80\x8b\xf0\x9f\x98\x80"},
      {"a control at the very end", "abc\x1b", "abc"},
      // Ill-formed sequences become U+FFFD before anything is removed, so a removal never
      // joins a stray lead byte and a later continuation byte into a control.
      {"stray C2, escape, lone 9B", "\xc2\x1b\x9b\x33\x31\x6d\x58", "\uFFFD\uFFFD31mX"},
      {"stray C2, NUL, lone 85", std::string("\xc2\0\x85z", 4), "\uFFFD\uFFFDz"},
      {"lead byte cut off at the end", "abc\xc2", "abc\uFFFD"},
      {"overlong escape C0 9B", "\xc0\x9b[m", "\uFFFD\uFFFD[m"},
      {"three-byte overlong of U+009B", "\xe0\x82\x9b", "\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"maximal subpart: E2 82 then A", "\xe2\x82\x41", "\uFFFDA"},
      {"a real U+FFFD stays", "\uFFFD", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Out::Clean(c.in)) << c.name;
    // NeedsClean is checked against Clean itself, so the two can never disagree on any case.
    EXPECT_EQ(c.in != c.want, Out::NeedsClean(c.in)) << c.name;
  }
}

// Every text of up to four bytes drawn from lead, continuation, control and plain bytes:
// the result is valid UTF-8 holding none of the controls, and Line writes the same.
TEST(OutClean, NoTextComesOutWithAControlOrIllFormed) {
  // Sixteen bytes of each sort. Lengths 0 to 4 give 1+16+256+4096+65536 = 69905 texts, and n's
  // base-16 digits pick each byte.
  const std::string alphabet = "\x1b\x9b\xc2\x80\x85\x9f\xa0\xe0\xed\xef\xbf\xf0\x7f\r\ta";
  // Mirrors the set Clean removes: C0 except tab and line feed, then DEL through U+009F.
  const auto isControl = [](char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
  };
  std::size_t count = 1;
  for (std::size_t length = 0; length <= 4; ++length, count *= alphabet.size()) {
    for (std::size_t n = 0; n < count; ++n) {
      std::string text;
      for (std::size_t digits = n, k = 0; k < length; ++k, digits /= alphabet.size()) {
        text += alphabet[digits % alphabet.size()];
      }
      const std::string cleaned = Out::Clean(text);
      bool sound = Utf::IsValid(cleaned);
      // Walks the cleaned text one code point at a time and stops at the first control.
      for (std::size_t pos = 0; sound && pos < cleaned.size();) sound = !isControl(Utf::Next(cleaned, pos));
      RecordingOut out;
      Out::Line(text);
      // Line must write exactly the cleaned text plus a line end.
      sound = sound && out.Stdout() == Line(cleaned) && Out::NeedsClean(text) == (cleaned != text);
      // ASSERT stops at the first failing text rather than reporting thousands.
      ASSERT_TRUE(sound) << ::testing::PrintToString(text) << " gave "
                         << ::testing::PrintToString(cleaned);
    }
  }
}

TEST(OutClean, HandsBackTheSameBufferWhenNothingIsRemoved) {
  // 200 bytes keeps the data on the heap, so a matching pointer shows the buffer was moved, not
  // copied.
  std::string text(200, 'x');  // beyond any small-string buffer
  const char* before = text.data();
  const std::string cleaned = Out::Clean(std::move(text));
  EXPECT_EQ(before, cleaned.data());
}

TEST(OutClean, AbsentStaysAbsent) {
  // The optional overload keeps an absent value absent and cleans a present one.
  EXPECT_EQ(std::nullopt, Out::Clean(std::optional<std::string>()));
  EXPECT_EQ("ab", Out::Clean(std::optional<std::string>("a\rb")));
}

// CR LF counts as one break and each lone CR as one. Vertical tab, form feed, U+0085, U+2028 and
// U+2029 are breaks too. Ill-formed bytes are left for Clean, but the line feed after them still
// becomes a space.
TEST(OutOneLine, EachLineBreakIsOneSpace) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"no break", "a\tb \xc2\xa0" "c", "a\tb \xc2\xa0" "c"},
      {"CR LF is one break, CR CR two", "a\r\nb\r\rc\n\rd", "a b  c  d"},
      {"vertical tab and form feed", "a\vb\fc", "a b c"},
      {"next line, line and paragraph separators", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "a b c d"},
      // A cut-off sequence does not take the break after it along.
      {"ill-formed bytes before a break", "a\xe2\x80\nb\xc2", "a\xe2\x80 b\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Out::OneLine(c.in)) << c.name;
    // Cleaning after OneLine must leave no line feed.
    EXPECT_EQ(std::string::npos, Out::Clean(Out::OneLine(c.in)).find('\n')) << c.name;
  }
}

// Line and Error clean their text and add the line end, Prompt cleans without one, and Raw writes
// its bytes unchanged. In the first line, ESC and BEL go, leaving "]0;title".
TEST(Out, LinesGoToTheirStreamsCleanedWithThePlatformLineEnd) {
  RecordingOut out;
  Out::Line("result\x1b]0;title\a");
  Out::Error("refused\r");
  Out::Line("");
  Out::Prompt("talvo:/> \x1b");
  Out::Raw("\x1b[2J");
  EXPECT_EQ(Line("result]0;title") + Line("") + "talvo:/> " + "\x1b[2J", out.Stdout());
  EXPECT_EQ(Line("refused"), out.Stderr());
}

}  // namespace
}  // namespace TalvoCli
