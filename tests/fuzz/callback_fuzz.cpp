// The browser sign-in's reading of a request head, which any local program can send to the
// loopback listener: whatever arrives, a code is given only for a GET of /cb over HTTP/1.1
// carrying the expected state, it is valid UTF-8 of at most 128 UTF-16 units, and the same
// code sent again, escaped, reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/browser_login.h"
#include "text/uri.h"
#include "text/utf.h"

namespace {

namespace BrowserLogin = TalvoCli::BrowserLogin;
namespace Utf = TalvoCli::Utf;

constexpr std::string_view kState = "s1";
constexpr std::size_t kHeadBytes = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listener never hands over more than its buffer.
  const std::string_view head(reinterpret_cast<const char*>(data), size < kHeadBytes ? size : kHeadBytes);

  const std::optional<std::string> code = BrowserLogin::CallbackCode(head, kState);
  if (code) {
    // Read as ASCII: a byte above 0x7F is "?", so "GET /cb\xFF" asks for /cb as well.
    std::string ascii(head);
    for (char& c : ascii) {
      if (static_cast<unsigned char>(c) > 0x7F) c = '?';
    }
    const std::string_view line = std::string_view(ascii).substr(0, ascii.find("\r\n"));
    FUZZ_CHECK(line.starts_with("GET /cb?"));
    FUZZ_CHECK(line.ends_with(" HTTP/1.1"));
    FUZZ_CHECK(Utf::IsValid(*code));
    FUZZ_CHECK(Utf::Utf16Length(*code) <= 128);
    const std::string again = "GET /cb?state=" + std::string(kState) +
                              "&code=" + TalvoCli::Uri::EscapeData(*code) + " HTTP/1.1\r\n\r\n";
    FUZZ_CHECK(BrowserLogin::CallbackCode(again, kState) == code);
    FUZZ_CHECK(!BrowserLogin::CallbackCode(again, "s2"));
  }
  const std::string body = BrowserLogin::AnswerBody(code.has_value());
  FUZZ_CHECK(code.has_value() == !body.empty());

  // A value on its own: ASCII in, valid UTF-8 out; without escapes, unchanged; and an escaped
  // text decodes to itself.
  const std::string decoded = BrowserLogin::DecodeValue(head);
  if (Utf::IsAscii(head)) FUZZ_CHECK(Utf::IsValid(decoded));
  if (head.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == head);
  if (Utf::IsValid(head)) FUZZ_CHECK(BrowserLogin::DecodeValue(TalvoCli::Uri::EscapeData(head)) == head);
  return 0;
}
