/*
 * Escapes UTF-8 for HTML one decoded character at a time: markup characters become named entities,
 * and characters in the listed ranges become decimal references.
 */
#include "text/html.h"

#include "text/utf.h"

namespace TalvoCli::Html {

std::string Encode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    const char32_t cp = Utf::Next(utf8, pos);
    switch (cp) {
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '&': out += "&amp;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&#39;"; continue;
      default: break;
    }
    if ((cp >= 0xA0 && cp <= 0xFF) || cp > 0xFFFF) {
      out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
    } else {
      // Any other character copies its input bytes from start to pos instead of being re-encoded.
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace TalvoCli::Html
