#pragma once
// The user's data folder, where the settings file lives (and, on POSIX, the stored login and
// the per-user lock).
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

inline constexpr std::string_view DataFolderName = "Ostrelle Talvo";

/// The path (UTF-8) of the data folder: Windows LocalAppData + "\Ostrelle Talvo"; POSIX
/// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share, + "/Ostrelle Talvo". Only
/// computed: neither created nor checked. None when the platform cannot tell where the
/// user's folders are (no known folder; no absolute XDG_DATA_HOME or HOME).
std::optional<std::string> DataFolder();

/// `folder` and `name` joined by the platform's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace TalvoCli::Platform
