#pragma once
// What the install and update checks read of an executable file: its length, its SHA-256
// and the texts of its version resource. Each throws std::system_error when the file does
// not exist or cannot be read.
#include <cstdint>
#include <optional>
#include <string>

namespace TalvoCli::Platform {

/// The file's length in bytes.
std::int64_t FileLength(const std::string& path);

/// The SHA-256 digest (32 bytes) of the file's whole content, read as a stream (other
/// readers allowed); the file is closed before it returns.
std::string FileSha256(const std::string& path);

/// Two entries of the version resource's string table.
struct VersionTexts {
  std::optional<std::string> fileVersion;       // "FileVersion"
  std::optional<std::string> originalFilename;  // "OriginalFilename"
};

/// The file's version texts; an entry is none when the resource or the entry is missing
/// (always on POSIX, whose executables carry no version resource).
VersionTexts ReadVersionTexts(const std::string& path);

}  // namespace TalvoCli::Platform
