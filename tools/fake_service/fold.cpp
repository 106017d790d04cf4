/*
 * Lower-cases ASCII letters and turns each two-byte UTF-8 character in U+00C0..U+00FF into one
 * ASCII character; every other byte is copied unchanged.
 */
#include "fold.h"

namespace TalvoFake {

std::string Fold(std::string_view text) {
  static constexpr std::string_view kLatin1 =
      "aaaaaaaceeeeiiiidnooooo ouuuuyts"   // U+00C0..U+00DF
      "aaaaaaaceeeeiiiidnooooo ouuuuyty";  // U+00E0..U+00FF
  std::string folded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC3 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0xBF) {
        // The continuation byte 0x80..0xBF indexes the 64-entry table directly, so one output
        // character replaces both input bytes.
        folded += kLatin1[next - 0x80];
        ++i;
        continue;
      }
    }
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded;
}

}  // namespace TalvoFake
