#pragma once
// Whole-file reads and atomic replacement of small files (the settings file).
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// The whole file's bytes; none when it does not exist or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

/// Creates `folder` and its missing parents. Empty on success, else what failed.
std::string MakeFolders(const std::string& folder);

/// Writes `bytes` to a new file beside `path` and renames it over `path`, so a reader never
/// sees a half-written file and a failed write leaves the old one whole. Empty on success,
/// else what failed.
std::string AtomicWrite(const std::string& path, std::string_view bytes);

}  // namespace TalvoCli::Platform
