/*
 * Encode reads each byte as unsigned and indexes a digit table picked by Case, so no index exceeds
 * 15.
 */
#pragma once
// Bytes as hexadecimal digits, two per byte.
#include <string>
#include <string_view>

namespace TalvoCli::Hex {

enum class Case { Lower, Upper };

inline std::string Encode(std::string_view bytes, Case letters = Case::Lower) {
  const char* digits = letters == Case::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // High half first: 0xA5 gives "a5", or "A5" with Case::Upper.
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace TalvoCli::Hex
