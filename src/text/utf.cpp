/*
 * Decodes, validates and re-encodes UTF-8, and converts it to and from UTF-16. Next, IsValid,
 * Sanitize, ToUtf16, Utf16Length and PrefixBytes all step through text with the one decoder,
 * Decode. So they agree on where characters begin and on which bytes become U+FFFD. The Exact
 * conversions add a path for the three-byte form of a surrogate, so a lone surrogate survives a
 * UTF-16 to UTF-8 to UTF-16 round trip.
 */
#include "text/utf.h"

#include <cstdint>
#include <cstring>

namespace TalvoCli::Utf {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes a valid sequence may continue with after `lead`: narrower ranges after E0, ED, F0
// and F4 are what exclude overlongs, surrogates and values above U+10FFFF.
struct SecondRange {
  unsigned char low;
  unsigned char high;
};

// Only the second byte needs a narrower range. E0 A0 80 is U+0800, the smallest three-byte value
// that is not overlong. ED 9F BF is the last value before the surrogates. F0 90 80 80 is U+10000,
// and F4 8F BF BF is U+10FFFF.
SecondRange SecondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Number of bytes of a sequence led by `lead`, or 0 for a byte that cannot lead one
// (continuations, C0 and C1 which only start overlongs, and F5 to FF).
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C2 is the first lead whose smallest two-byte value, U+0080, is not overlong.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Units counted by Utf16Length and PrefixBytes for one character.
std::size_t Utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Next, with `valid` telling a decoded U+FFFD from a substituted one.
char32_t Decode(std::string_view utf8, std::size_t& pos, bool& valid) {
  const auto lead = static_cast<unsigned char>(utf8[pos]);
  const std::size_t length = SequenceLength(lead);
  // Length 0 is an unusable lead and length 1 is ASCII; both consume exactly one byte.
  valid = length != 0;
  if (length <= 1) {
    ++pos;
    return valid ? char32_t{lead} : Replacement;
  }
  // Keeps the payload bits of the lead: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three and 0x07
  // for four. E2, for example, gives 0x02.
  char32_t cp = lead & (0x7F >> length);
  const SecondRange second = SecondByteRange(lead);
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    // Reading past the end gives 0, which fails every range check, so a truncated sequence stops
    // at the end of the text.
    const unsigned char b = i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0;
    if (k == 1 ? (b < second.low || b > second.high) : !IsContinuation(b)) {
      // pos stops at the byte that failed, not past it, so that byte is decoded again as the start
      // of the next character. In E2 82 41, E2 82 is consumed and 41 is left to read as 'A'.
      pos = i;
      valid = false;
      return Replacement;
    }
    // For E2 82 AC: 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// ED A0..BF 80..BF: the three-byte form of a surrogate, which UTF-8 forbids.
bool IsEncodedSurrogate(std::string_view utf8, std::size_t pos) {
  // pos + 2 < size makes sure all three bytes exist before any is read.
  return pos + 2 < utf8.size() && static_cast<unsigned char>(utf8[pos]) == 0xED &&
         static_cast<unsigned char>(utf8[pos + 1]) >= 0xA0 && static_cast<unsigned char>(utf8[pos + 1]) <= 0xBF &&
         IsContinuation(static_cast<unsigned char>(utf8[pos + 2]));
}

std::u16string ToUtf16Units(std::string_view utf8, bool keepSurrogates) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Without keepSurrogates the same bytes go through Next, which turns them into three U+FFFD.
    if (keepSurrogates && IsEncodedSurrogate(utf8, pos)) {
      // The 0xD000 supplies the D that ED's low nibble carries, and the other two bytes give six
      // bits each. ED A0 80 gives 0xD000 | 0x800 | 0 = 0xD800.
      out.push_back(static_cast<char16_t>(0xD000 | ((utf8[pos + 1] & 0x3F) << 6) | (utf8[pos + 2] & 0x3F)));
      pos += 3;
      continue;
    }
    const char32_t cp = Next(utf8, pos);
    if (cp >= 0x10000) {
      // For U+1F600, subtracting 0x10000 gives 0xF600, which splits into 0x3D and 0x200, so the
      // pair is D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string FromUtf16Units(std::u16string_view utf16, bool keepSurrogates) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    char32_t cp = unit;
    // Only a high surrogate followed by a low one combines. A low one first, or a high one at the
    // end, falls through to the lone-surrogate handling.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (keepSurrogates && unit >= 0xD800 && unit <= 0xDFFF) {
      // This is the inverse of the keepSurrogates branch in ToUtf16Units: unit D800 gives ED A0
      // 80.
      out.push_back(static_cast<char>(0xED));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      continue;
    }
    Append(out, cp);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

}  // namespace

char32_t Next(std::string_view utf8, std::size_t& pos) {
  bool valid;
  return Decode(utf8, pos, valid);
}

void Append(std::string& out, char32_t cp) {
  // Because the value is clamped first, every branch below writes well-formed UTF-8.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = Replacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: this runs on every line of page text that is searched.
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    // memcpy reads the eight bytes without relying on alignment. A byte with its high bit set
    // makes the masked word non-zero.
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

bool IsValid(std::string_view utf8) {
  std::size_t pos = 0;
  bool valid = true;
  while (valid && pos < utf8.size()) Decode(utf8, pos, valid);
  return valid;
}

std::string Sanitize(std::string_view utf8) {
  // Valid text is copied as it is; only invalid text is decoded and encoded again.
  if (IsValid(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t pos = 0;
  while (pos < utf8.size()) Append(out, Next(utf8, pos));
  return out;
}

std::u16string ToUtf16(std::string_view utf8) { return ToUtf16Units(utf8, false); }

std::u16string ToUtf16Exact(std::string_view utf8) { return ToUtf16Units(utf8, true); }

std::string FromUtf16(std::u16string_view utf16) { return FromUtf16Units(utf16, false); }

std::string FromUtf16Exact(std::u16string_view utf16) { return FromUtf16Units(utf16, true); }

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) units += Utf16Units(Next(utf8, pos));
  return units;
}

std::size_t PrefixBytes(std::string_view utf8, std::size_t units) {
  std::size_t pos = 0;
  std::size_t used = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    // A character is counted before pos moves past it. With units 1 and the text "a" followed by
    // U+1F600, 'a' makes used 1 and the emoji makes 3, which is over 1, so the result is 1 byte.
    used += Utf16Units(Next(utf8, next));
    if (used > units) break;
    pos = next;
  }
  return pos;
}

}  // namespace TalvoCli::Utf
