#include "shell/out.h"

#include <gtest/gtest.h>

#include "recording_out.h"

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Out::Clean(c.in)) << c.name;
    EXPECT_EQ(c.in != c.want, Out::NeedsClean(c.in)) << c.name;
  }
}

TEST(OutClean, HandsBackTheSameBufferWhenNothingIsRemoved) {
  std::string text(200, 'x');  // beyond any small-string buffer
  const char* before = text.data();
  const std::string cleaned = Out::Clean(std::move(text));
  EXPECT_EQ(before, cleaned.data());
}

TEST(OutClean, AbsentStaysAbsent) {
  EXPECT_EQ(std::nullopt, Out::Clean(std::optional<std::string>()));
  EXPECT_EQ("ab", Out::Clean(std::optional<std::string>("a\rb")));
}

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
