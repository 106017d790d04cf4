// HMAC-SHA-256 of the platform's library against the published test vectors (RFC 4231), in
// both builds: OpenSSL on POSIX, BCrypt on Windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/hmac.h"

namespace TalvoCli {
namespace {

std::string Hex(const Platform::Sha256Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : digest) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HmacSha256, MatchesPublishedVectors) {
  struct Case {
    std::string key, data, digest;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    const auto digest = Platform::HmacSha256(Bytes(c.key), Bytes(c.data));
    ASSERT_TRUE(digest.has_value()) << c.data;
    EXPECT_EQ(c.digest, Hex(*digest)) << c.data;
  }
}

}  // namespace
}  // namespace TalvoCli
