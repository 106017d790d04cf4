#pragma once
// Where the program installs itself for the current user, and what is found there.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/install_host.h"

namespace TalvoCli::SelfInstall {

/// The program's own uninstall entry and the desktop application's, under the user's hive.
inline constexpr std::string_view OwnEntryKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.TalvoTerminal";
inline constexpr std::string_view AppEntryKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrelle.Talvo";

/// The install place, built only by Locate.
struct Place {
  std::shared_ptr<Platform::RegistryRoot> Root;  // the current user's hive
  std::string Folder;  // LocalAppData\Programs\Ostrelle Talvo
  std::string Bin;     // Folder\bin, the folder on the user PATH
  std::string Exe;     // Bin\talvo.exe
  std::string Temp;    // LocalAppData\Temp, where replaced executables go
  std::optional<std::string> AppVersion;  // the desktop application's version ("?" when unknown), none when absent
  std::optional<std::string> Installed;   // the registered version ("0" when none is written), none without an entry
  std::optional<std::string> Self;        // the running executable's full path

  /// True when the running executable is the installed one (full paths equal ignoring case).
  bool SelfIsInstalled() const;
};

/// The install place of this user, read from the hive and the disk (nothing is created);
/// none when there is no hive or no local application-data folder (always on POSIX).
/// Registry failures throw; every key opened is closed.
std::optional<Place> Locate();

/// -1, 0 or 1 as version `a` is older than, equal to or newer than `b`; 0 when either is no
/// version (so "?" compares equal to everything).
int Compare(std::string_view a, std::string_view b);

/// Writes the own uninstall entry's nine values in their order for `version`; an error
/// stops the writing and passes on, the values set before it staying.
void WriteEntry(const Place& place, std::string_view version);

/// The host the install operations use: the platform's unless a test set another.
Platform::InstallHost& Host();

/// For tests only: points the install operations at `host` (null: the platform's again).
void SetHost(Platform::InstallHost* host);

}  // namespace TalvoCli::SelfInstall
