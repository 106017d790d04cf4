/*
 * Edits the user's PATH as a list of ';'-separated entries held as views into the caller's text,
 * which Join turns back into one string once they are filtered. UserPath and SetUserPath read and
 * write the registry value, and SetUserPath announces a change through the replaceable announcer.
 */
#include "install/user_path_rule.h"

#include <vector>

#include "platform/registry.h"
#include "text/unicode.h"

namespace Talvo::UserPathRule {
namespace {

constexpr std::string_view EnvironmentKey = "Environment";
constexpr std::string_view PathValue = "Path";

// A function-local static, empty until SetAnnouncer stores a function; while it is empty,
// SetUserPath calls BroadcastEnvironment.
std::function<void()>& Announcer() {
  static std::function<void()> announce;
  return announce;
}

std::string_view Folder(std::string_view entry) {
  entry = TalvoCli::Unicode::Trim(entry);
  while (!entry.empty() && entry.back() == '\\') entry.remove_suffix(1);
  return entry;
}

// The non-empty entries, in order and unchanged.
std::vector<std::string_view> Entries(const std::optional<std::string>& path) {
  std::vector<std::string_view> entries;
  if (!path) return entries;
  std::string_view rest = *path;
  for (;;) {
    // A trailing ';' leaves an empty last piece, so "a;;b;" gives {a, b}. The views point into
    // *path, which must outlive the result.
    const std::size_t end = rest.find(';');
    const std::string_view piece = rest.substr(0, end);
    if (!piece.empty()) entries.push_back(piece);
    if (end == std::string_view::npos) return entries;
    rest.remove_prefix(end + 1);
  }
}

std::string Join(const std::vector<std::string_view>& entries) {
  std::string joined;
  for (const std::string_view entry : entries) {
    if (!joined.empty()) joined += ';';
    joined += entry;
  }
  return joined;
}

}  // namespace

bool SameDir(std::string_view a, std::string_view b) {
  return TalvoCli::Unicode::EqualsIgnoreCase(Folder(a), Folder(b));
}

std::string PathWith(const std::optional<std::string>& path, std::string_view folder) {
  std::vector<std::string_view> entries = Entries(path);
  bool present = false;
  // Every entry is checked and none is moved, so a match anywhere only stops the append; the list
  // is still rejoined, which drops empty entries.
  for (const std::string_view entry : entries) present = present || SameDir(entry, folder);
  if (!present) entries.push_back(folder);
  return Join(entries);
}

std::string PathWithout(const std::optional<std::string>& path, std::string_view folder) {
  std::vector<std::string_view> kept;
  for (const std::string_view entry : Entries(path)) {
    if (!SameDir(entry, folder)) kept.push_back(entry);
  }
  return Join(kept);
}

std::optional<std::string> UserPath(TalvoCli::Platform::RegistryRoot& root) {
  const auto key = root.Open(EnvironmentKey);
  if (!key) return std::nullopt;
  return key->ReadTextExact(PathValue);
}

void SetUserPath(TalvoCli::Platform::RegistryRoot& root, const std::optional<std::string>& value) {
  // None and empty are the same request: both compare equal to a missing value read as empty, and
  // both delete it.
  const std::string wanted = value.value_or("");
  {
    const auto key = root.Create(EnvironmentKey);
    if (key->ReadTextExact(PathValue).value_or("") == wanted) return;
    if (wanted.empty()) {
      key->DeleteValue(PathValue);
    } else {
      key->SetExpandText(PathValue, wanted);
    }
  }
  // A change under any other root is written without an announcement.
  if (root.Name() == TalvoCli::Platform::CurrentUserHiveName) {
    if (Announcer()) {
      Announcer()();
    } else {
      BroadcastEnvironment();
    }
  }
}

void BroadcastEnvironment() noexcept {
  constexpr std::uintptr_t Broadcast = 0xFFFF;  // HWND_BROADCAST
  constexpr std::uint32_t SettingChange = 0x001A;  // WM_SETTINGCHANGE
  constexpr std::uint32_t AbortIfHung = 0x0002;  // SMTO_ABORTIFHUNG
  static constexpr char16_t Environment[] = u"Environment";
  std::uintptr_t ignored = 0;
  SendMessageTimeout(Broadcast, SettingChange, 0, Environment, AbortIfHung, 2000, &ignored);
}

bool SendMessageTimeout(std::uintptr_t window, std::uint32_t message, std::uintptr_t wordParam,
                        const char16_t* text, std::uint32_t flags, std::uint32_t timeoutMs,
                        std::uintptr_t* result) {
  return TalvoCli::Platform::SendMessageTimeout(window, message, wordParam, text, flags, timeoutMs, result);
}

void SetAnnouncer(std::function<void()> announce) { Announcer() = std::move(announce); }

}  // namespace Talvo::UserPathRule
