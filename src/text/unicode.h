#pragma once
// Unicode character properties and normalisation from tables generated at build time out of
// the Unicode Character Database, so both builds behave the same without ICU or NLS.
#include <cstdint>
#include <string>
#include <string_view>

namespace TalvoCli::Unicode {

enum class Category : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};

/// General category; unassigned code points (and values above U+10FFFF) are Cn.
Category GetCategory(char32_t cp);

/// Simple (one-to-one) case mappings of UnicodeData.txt; a code point without one maps to itself.
char32_t SimpleUpper(char32_t cp);
char32_t SimpleLower(char32_t cp);

/// Maps every character through its simple lower-case mapping.
std::string ToLower(std::string_view utf8);

/// Ordinal comparison after mapping each character to its simple upper case,
/// culture-invariant ("ignoring case" everywhere in the program).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

/// White space as the platform's string trimming sees it: categories Zs, Zl, Zp and
/// U+0009 to U+000D, U+0085.
bool IsWhiteSpace(char32_t cp);

/// The text without leading and trailing white space (a view into the argument).
std::string_view Trim(std::string_view utf8);

/// Canonical decomposition (NFD) and canonical composition (NFC), Unicode Standard Annex 15.
std::string Nfd(std::string_view utf8);
std::string Nfc(std::string_view utf8);

}  // namespace TalvoCli::Unicode
