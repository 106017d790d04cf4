#pragma once
// Replacing an executable that may be running: it is moved aside under a recognisable name
// (a running executable can be renamed, not deleted), deleted now or at the next restart,
// and whatever is left is swept by a later install, update or uninstall.
#include <string>
#include <string_view>

#include "install/place.h"

namespace TalvoCli::SelfInstall {

/// True when every character is '0'-'9' or 'a'-'f' (lower case only); true for "".
bool IsHex(std::string_view text);

/// True for "OstrelleTalvoTerminal-" + 32 lower-case hexadecimal digits + ".old".
bool IsAsideName(std::string_view name);

/// Moves the file to Temp under a new aside name or, when that fails for an input/output
/// reason, beside itself (its path + "." + the aside name); disposes of it when asked. The
/// file's new path. A refused access, or a failure of the second move, passes on.
std::string MoveAside(const Place& place, const std::string& path, bool dispose);

/// Deletes the file, else schedules its deletion at the next restart; never fails.
void Dispose(const std::string& path) noexcept;

/// Puts `newFile` in place of Exe: Exe is moved aside, `newFile` moved in (when that fails,
/// Exe is moved back first and the failure passes on) and the aside file disposed of.
void Replace(const Place& place, const std::string& newFile);

/// Deletes the aside files that earlier runs left in Temp and in Bin, and the side files of
/// installs and updates that were stopped before they ended; never fails.
void SweepLeftovers(const Place& place) noexcept;

/// Deletes the file when it exists; every error ignored.
void TryDelete(const std::string& path) noexcept;

/// Removes the folder when it exists and has no entries at all; every error ignored.
void TryRemoveEmpty(const std::string& folder) noexcept;

}  // namespace TalvoCli::SelfInstall
