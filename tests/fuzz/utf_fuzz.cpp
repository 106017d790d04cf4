// UTF-8 / UTF-16 conversion and normalisation: every result is valid UTF-8 (the exact
// UTF-16 form round-trips every unit), conversions agree with each other, and NFC and NFD
// are idempotent and consistent with each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace {

namespace Unicode = TalvoCli::Unicode;
namespace Utf = TalvoCli::Utf;

void CheckUtf8(std::string_view bytes) {
  const std::string clean = Utf::Sanitize(bytes);
  FUZZ_CHECK(Utf::IsValid(clean));
  FUZZ_CHECK(Utf::IsValid(bytes) == (clean == bytes));
  FUZZ_CHECK(!Utf::IsAscii(bytes) || Utf::IsValid(bytes));

  const std::u16string units = Utf::ToUtf16(bytes);
  FUZZ_CHECK(Utf::FromUtf16(units) == clean);
  FUZZ_CHECK(!Utf::IsValid(bytes) || Utf::ToUtf16Exact(bytes) == units);
  FUZZ_CHECK(Utf::Utf16Length(bytes) == units.size());

  // A prefix cut by UTF-16 length is whole characters of the text, as long as allowed.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, units.size() / 2, units.size()}) {
    const std::size_t cut = Utf::PrefixBytes(clean, limit);
    FUZZ_CHECK(cut <= clean.size());
    const std::string_view prefix = std::string_view(clean).substr(0, cut);
    FUZZ_CHECK(Utf::IsValid(prefix));
    FUZZ_CHECK(Utf::Utf16Length(prefix) <= limit);
    if (cut < clean.size()) {
      std::size_t next = cut;
      Utf::Next(clean, next);
      FUZZ_CHECK(Utf::Utf16Length(clean.substr(0, next)) > limit);
    }
  }
}

// The bytes read as UTF-16 code units (little-endian pairs).
void CheckUtf16(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  const std::string text = Utf::FromUtf16(units);
  FUZZ_CHECK(Utf::IsValid(text));
  // Only lone surrogates change, each into U+FFFD, so the length in units is kept.
  const std::u16string back = Utf::ToUtf16(text);
  FUZZ_CHECK(back.size() == units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    FUZZ_CHECK(back[i] == units[i] || (units[i] >= 0xD800 && units[i] <= 0xDFFF && back[i] == 0xFFFD));
  }
  // The exact form gives every unit back, and differs from the plain one only where the
  // plain one had to replace a lone surrogate.
  const std::string exact = Utf::FromUtf16Exact(units);
  FUZZ_CHECK(Utf::ToUtf16Exact(exact) == units);
  FUZZ_CHECK((exact == text) == Utf::IsValid(exact));
}

void CheckNormalisation(std::string_view bytes) {
  const std::string nfd = Unicode::Nfd(bytes);
  const std::string nfc = Unicode::Nfc(bytes);
  FUZZ_CHECK(Utf::IsValid(nfd));
  FUZZ_CHECK(Utf::IsValid(nfc));
  FUZZ_CHECK(Unicode::Nfd(nfd) == nfd);
  FUZZ_CHECK(Unicode::Nfc(nfc) == nfc);
  FUZZ_CHECK(Unicode::Nfc(nfd) == nfc);
  FUZZ_CHECK(Unicode::Nfd(nfc) == nfd);
  if (Utf::IsAscii(bytes)) FUZZ_CHECK(nfd == bytes && nfc == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckUtf8(bytes);
  CheckUtf16(bytes);
  CheckNormalisation(bytes);
  return 0;
}
