#pragma once
// How the install's folder goes on and off the user's PATH (the value "Path" of the key
// "Environment" under a registry root), and how other programs hear that it changed.
// Entries stay exactly as written: nothing is expanded, trimmed or rewritten; only empty
// entries are dropped when the list is rebuilt.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {
class RegistryRoot;
}

namespace Talvo::UserPathRule {

/// True when the two entries name the same folder: equal ignoring case once white space at
/// both ends and then every trailing "\" are removed. Nothing else is normalised.
bool SameDir(std::string_view a, std::string_view b);

/// The PATH with `folder` added at the end, unless an entry already names the same folder
/// (then it is not added again, nor moved). Empty entries are dropped.
std::string PathWith(const std::optional<std::string>& path, std::string_view folder);

/// The PATH without every entry that names the same folder as `folder`, and without empty
/// entries; the empty text when nothing is left.
std::string PathWithout(const std::optional<std::string>& path, std::string_view folder);

/// The value "Path" of "Environment" under `root`, unexpanded; none when the key or the value
/// is missing or the value is no string. Other registry failures throw. An entry that is not
/// well-formed UTF-16 is read in a form that SetUserPath writes back as it was.
std::optional<std::string> UserPath(TalvoCli::Platform::RegistryRoot& root);

/// Stores `value` as "Path" (an expandable string) when it differs from the stored text,
/// exactly; none or empty deletes the value. A change under the current user's hive is
/// announced. Registry failures throw; the key is closed on every path.
void SetUserPath(TalvoCli::Platform::RegistryRoot& root, const std::optional<std::string>& value);

/// Tells every top-level window that the environment changed (WM_SETTINGCHANGE with
/// "Environment", 2 s per window, hung ones skipped). Never fails.
void BroadcastEnvironment() noexcept;

/// user32's SendMessageTimeoutW; see Platform::SendMessageTimeout.
bool SendMessageTimeout(std::uintptr_t window, std::uint32_t message, std::uintptr_t wordParam,
                        const char16_t* text, std::uint32_t flags, std::uint32_t timeoutMs,
                        std::uintptr_t* result);

/// For tests only: what SetUserPath calls to announce a change; an empty function restores
/// BroadcastEnvironment.
void SetAnnouncer(std::function<void()> announce);

}  // namespace Talvo::UserPathRule
