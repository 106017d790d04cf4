#pragma once
// Whole files as bytes, for the tests of both builds.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace TalvoTesting {

/// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Replaces the file's contents with exactly the bytes.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace TalvoTesting
