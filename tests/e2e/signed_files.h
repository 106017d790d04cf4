#pragma once
// What the tests of signed executables share: digests as the manifest writes them, the
// first line of the signing set-up's files, and text as a version resource holds it.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../test_files.h"

namespace TalvoE2e {

namespace Detail {
inline std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}
}  // namespace Detail

/// SHA-256 of the bytes in lower-case hexadecimal.
inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return Detail::Hex(digest, size);
}

/// The same for a file, read in pieces (the oversized downloads are not held in memory).
inline std::string Sha256HexOfFile(const std::filesystem::path& path) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Detail::Hex(digest, size);
}

/// The file's text up to its first line feed.
inline std::string FirstLine(const std::filesystem::path& path) {
  const std::string text = TalvoTesting::ReadFile(path);
  return text.substr(0, text.find('\n'));
}

/// ASCII text as UTF-16 little-endian bytes.
inline std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (const char c : ascii) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

}  // namespace TalvoE2e
