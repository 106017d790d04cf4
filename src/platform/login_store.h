#pragma once
// The one stored login text of the current user. Windows keeps it in the Credential Manager
// (a generic credential); POSIX in the file "terminal.login" of the data folder, mode 0600.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// The entry's target name and type: every read, write and delete uses exactly these.
inline constexpr std::string_view LoginTarget = "Ostrelle Talvo terminal";
inline constexpr std::uint32_t LoginType = 1;  // a generic credential

/// Replaces the entry with exactly `bytes`, under the user name "talvo". False when the store
/// refused it; what was stored before then stays. Platform memory that held the bytes is
/// wiped; `bytes` itself is the caller's to wipe.
bool WriteLogin(std::string_view bytes);

/// The entry's bytes whatever its user name; none when there is no entry or it cannot be read.
std::optional<std::string> ReadLogin();

/// Deletes the entry of that target and type (flags as the platform takes them, 0 for none);
/// true when something was deleted.
bool DeleteLogin(std::string_view target, std::uint32_t type, std::uint32_t flags);

}  // namespace TalvoCli::Platform
