/*
 * Percent-encodes text one byte at a time and keeps only ASCII letters, digits and - . _ ~. It
 * does not decode UTF-8, so invalid bytes are escaped as well.
 */
#include "text/uri.h"

namespace TalvoCli::Uri {

std::string EscapeData(std::string_view utf8) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High nibble first, then low: byte 0xC3 gives "%C3".
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

}  // namespace TalvoCli::Uri
