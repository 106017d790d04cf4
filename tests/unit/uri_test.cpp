/*
 * Checks Uri::EscapeData against a table of cases. ASCII letters, digits and ~-._ pass through
 * unchanged. Every other byte becomes % and two uppercase hex digits, including NUL, control
 * bytes, reserved signs and each byte of multi-byte UTF-8.
 */
#include "text/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace TalvoCli {
namespace {

TEST(UriEscapeData, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"~-._", "~-._"},
      {"a b", "a%20b"},
      {"/", "%2F"},
      {"?a=b&c=d#e", "%3Fa%3Db%26c%3Dd%23e"},
      {"!*'()", "%21%2A%27%28%29"},
      {"%+:@", "%25%2B%3A%40"},
      {std::string("\0\x1F\x7F", 3), "%00%1F%7F"},
      {"\u00e9", "%C3%A9"},
      {"\U0001F600", "%F0%9F%98%80"},
      // Bytes are escaped as given; callers pass valid UTF-8.
      {"\xFF", "%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, Uri::EscapeData(c.input));
  }
}

}  // namespace
}  // namespace TalvoCli
