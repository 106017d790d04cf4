/*
 * Makes a random version-4 GUID from 16 bytes of the kernel's random source and returns it as hex
 * text.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "text/hex.h"

namespace TalvoCli::Platform {

std::string NewGuidHex() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest; a failure
    // throws.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) throw std::runtime_error("no random source");
    got += static_cast<std::size_t>(n);
  }
  // A version-4 GUID, as the system makes them elsewhere.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Byte 6 gets 4 as its high nibble and byte 8 gets 10 as its top two bits: 0xFF in byte 8
  // becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Hex::Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace TalvoCli::Platform
