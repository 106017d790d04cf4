#pragma once
// UTF-8 <-> UTF-16 and counting in UTF-16 code units. Strings are UTF-8 everywhere in the
// program; lengths and cuts the user sees are counted in UTF-16 units, as on Windows.
#include <cstddef>
#include <string>
#include <string_view>

namespace TalvoCli::Utf {

inline constexpr char32_t Replacement = 0xFFFD;

/// Decodes the code point at `pos` (which must be below `utf8.size()`) and moves `pos` past
/// it. An invalid or truncated sequence (overlong forms, encoded surrogates, values above
/// U+10FFFF) yields U+FFFD and consumes its maximal subpart: the longest start of a
/// well-formed sequence there, or one byte when there is none. So "E2 82 41" reads as
/// U+FFFD 'A', and "ED A0 80" (an encoded surrogate) as three U+FFFD.
char32_t Next(std::string_view utf8, std::size_t& pos);

/// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF append U+FFFD.
void Append(std::string& out, char32_t cp);

/// True when every byte is below 0x80; such text is valid and its own NFC and NFD.
bool IsAscii(std::string_view text);

/// True when the text is well-formed UTF-8.
bool IsValid(std::string_view utf8);

/// The text with every invalid sequence replaced by U+FFFD (unchanged when valid).
std::string Sanitize(std::string_view utf8);

std::u16string ToUtf16(std::string_view utf8);

/// Lone surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view utf16);

/// Like FromUtf16, but a lone surrogate keeps its own three-byte form (as in WTF-8), so that
/// ToUtf16Exact gives the very same units back. Such text is not valid UTF-8: it is meant for
/// a value that is read to be written back, such as a system setting that another program
/// wrote.
std::string FromUtf16Exact(std::u16string_view utf16);

/// Like ToUtf16, but the three-byte form of a surrogate becomes that surrogate again.
std::u16string ToUtf16Exact(std::string_view utf8);

/// Length in UTF-16 code units (a character outside the BMP counts 2).
std::size_t Utf16Length(std::string_view utf8);

/// Number of bytes of the longest prefix made of whole characters whose UTF-16 length is at
/// most `units`; never splits a character, so never half of a surrogate pair.
std::size_t PrefixBytes(std::string_view utf8, std::size_t units);

}  // namespace TalvoCli::Utf
