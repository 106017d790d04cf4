/*
 * Locate asks the host for the current user's hive and local application-data folder, joins the
 * install paths onto that folder, and reads both uninstall entries' versions from the hive.
 * WriteEntry fills the program's own entry from a Place, and Compare orders two version texts.
 * Every operation reaches the platform through Host(), which reads the pointer SetHost stores, so
 * a test host must be set before Locate or WriteEntry runs.
 */
#include "install/place.h"

#include <algorithm>

#include "install/version_rule.h"
#include "text/unicode.h"

namespace TalvoCli::SelfInstall {
namespace {

const std::string ProgramsName = "Programs";
const std::string ProductName = "Ostrelle Talvo";

Platform::InstallHost*& TestHost() {
  // A static local, so SetHost can assign through the returned reference; null means the
  // platform's host.
  static Platform::InstallHost* host = nullptr;
  return host;
}

// The entry's "DisplayVersion" when the key exists: the text, or `fallback` without one.
std::optional<std::string> EntryVersion(Platform::RegistryRoot& root, std::string_view key, const char* fallback) {
  const auto opened = root.Open(key);
  if (!opened) return std::nullopt;
  // A key without the value gives `fallback`, so Locate gets "?" for the application's entry and
  // "0" for its own.
  return opened->ReadText("DisplayVersion").value_or(fallback);
}

// The desktop application's version when it is detected without one. (Built out of line:
// GCC 12 at -O3 wrongly sees overlapping copies in a short literal assigned in place.)
std::string EntryVersionUnknown() { return std::string(1, '?'); }

}  // namespace

Platform::InstallHost& Host() { return TestHost() != nullptr ? *TestHost() : Platform::InstallHost::Real(); }

void SetHost(Platform::InstallHost* host) { TestHost() = host; }

bool Place::SelfIsInstalled() const {
  return Self && Unicode::EqualsIgnoreCase(Host().FullPath(*Self), Host().FullPath(Exe));
}

std::optional<Place> Locate() {
  Platform::InstallHost& host = Host();
  std::shared_ptr<Platform::RegistryRoot> root = host.CurrentUserHive();
  const std::optional<std::string> local = host.LocalAppData();
  // An empty folder counts as none.
  if (!root || !local || local->empty()) return std::nullopt;
  Place place;
  place.Self = host.SelfPath();
  place.Root = root;
  const std::string programs = host.Join(*local, ProgramsName);
  place.Folder = host.Join(programs, ProductName);
  place.Bin = host.Join(place.Folder, "bin");
  place.Exe = host.Join(place.Bin, "talvo.exe");
  place.Temp = host.Join(*local, "Temp");
  place.AppVersion = EntryVersion(*root, AppEntryKey, "?");
  // Talvo.exe directly in Folder marks the application even without its entry; this program's
  // talvo.exe sits in Bin instead.
  if (!place.AppVersion && host.FileExists(host.Join(place.Folder, "Talvo.exe"))) place.AppVersion = EntryVersionUnknown();
  place.Installed = EntryVersion(*root, OwnEntryKey, "0");
  return place;
}

int Compare(std::string_view a, std::string_view b) {
  try {
    return Talvo::VersionRule::CompareVersions(Talvo::VersionRule::ParseVersion(a), Talvo::VersionRule::ParseVersion(b));
  } catch (const std::exception&) {
    // Any exception from parsing or comparing counts as equal.
    return 0;
  }
}

void WriteEntry(const Place& place, std::string_view version) {
  const auto key = place.Root->Create(OwnEntryKey);
  key->SetText("DisplayName", "Talvo Terminal");
  key->SetText("Publisher", "Ostrelle");
  key->SetText("DisplayVersion", version);
  key->SetText("DisplayIcon", place.Exe + ",0");
  key->SetText("InstallLocation", place.Folder);
  // Whole KiB, at least 1: a 500-byte file gives 0, raised to 1, and 3,000,000 bytes give 2929.
  const std::int64_t kib = std::max<std::int64_t>(1, Host().FileLength(place.Exe) / 1024);
  // Clamped to what 32 bits hold.
  key->SetNumber("EstimatedSize", static_cast<std::uint32_t>(std::min<std::int64_t>(kib, 0xFFFFFFFF)));
  // Quoted because Folder's name contains a space.
  key->SetText("UninstallString", "\"" + place.Exe + "\" uninstall");
  key->SetNumber("NoModify", 1);
  key->SetNumber("NoRepair", 1);
}

}  // namespace TalvoCli::SelfInstall
