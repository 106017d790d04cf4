#pragma once
// The current user's registry hive: keys opened under a root, text and number values, keys
// deleted with their subkeys. POSIX has no registry: there is no hive there.
// Failures other than a missing key or value throw std::system_error with the platform's
// error code and the call that failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// The name the current user's hive goes by.
inline constexpr std::string_view CurrentUserHiveName = "HKEY_CURRENT_USER";

/// An open key; destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  /// The value's text exactly as stored (an expandable string is not expanded); none when
  /// the value is missing or of a kind other than a string or an expandable string.
  virtual std::optional<std::string> ReadText(std::string_view name) = 0;
  /// As ReadText, but text that is not well-formed UTF-16 (a lone surrogate, which the
  /// registry accepts) keeps the form of Utf::FromUtf16Exact, so that writing it back stores
  /// the value as it was.
  virtual std::optional<std::string> ReadTextExact(std::string_view name) = 0;
  /// The value's number when it is a 32-bit number (REG_DWORD); none otherwise.
  virtual std::optional<std::uint32_t> ReadNumber(std::string_view name) = 0;
  /// Writes a string (REG_SZ). Text from ReadTextExact goes back as it was read.
  virtual void SetText(std::string_view name, std::string_view text) = 0;
  /// Writes an expandable string (REG_EXPAND_SZ).
  virtual void SetExpandText(std::string_view name, std::string_view text) = 0;
  /// Writes a 32-bit number (REG_DWORD).
  virtual void SetNumber(std::string_view name, std::uint32_t value) = 0;
  /// Deletes the value; a missing value is not a failure.
  virtual void DeleteValue(std::string_view name) = 0;
};

/// A hive, or a key standing in for one.
class RegistryRoot {
 public:
  virtual ~RegistryRoot() = default;
  /// "HKEY_CURRENT_USER" for the current user's hive.
  virtual std::string Name() const = 0;
  /// The subkey opened for reading; null when it does not exist.
  virtual std::unique_ptr<RegistryKey> Open(std::string_view subkey) = 0;
  /// The subkey opened for reading and writing, created when missing.
  virtual std::unique_ptr<RegistryKey> Create(std::string_view subkey) = 0;
  /// Deletes the subkey with all its subkeys; a missing one is not a failure.
  virtual void DeleteTree(std::string_view subkey) = 0;
};

/// The current user's hive; null where there is none (POSIX).
std::unique_ptr<RegistryRoot> CurrentUserHive();

/// A key of the current user's hive (created when missing) used as a root under another
/// name, so tests can work on the real registry away from the user's own values; null where
/// there is no registry.
std::unique_ptr<RegistryRoot> CurrentUserKeyAsRoot(std::string_view subkey, std::string_view name);

/// user32's SendMessageTimeoutW, bound by name on first use: the window, message, word and
/// text parameters (the text as UTF-16, null-terminated), flags and time-out in
/// milliseconds; fills `result`. False when it failed or could not be bound (always on
/// POSIX, where there are no windows to tell); the thread's last error records why.
bool SendMessageTimeout(std::uintptr_t window, std::uint32_t message, std::uintptr_t wordParam,
                        const char16_t* text, std::uint32_t flags, std::uint32_t timeoutMs,
                        std::uintptr_t* result);

}  // namespace TalvoCli::Platform
