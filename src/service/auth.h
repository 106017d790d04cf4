#pragma once
// The sign-in command: `auth login|logout|status`, and `login`, `logout`, `status` alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace TalvoCli::Program {

/// The two sign-in channels as the command reaches them; Real() is the desktop application's
/// channel and the browser sign-in, tests put scripted ones in their place.
struct AuthPorts {
  /// The desktop application serves its channel for this user.
  std::function<bool()> Running;
  /// Its reply to one request, none when it gave none within the limit.
  std::function<std::optional<std::string>(std::string_view request, std::int32_t limitMs)> Request;
  /// A browser sign-in with or without the students scope; always a reply text.
  std::function<std::string(bool students)> Browser;

  static AuthPorts Real();
};

/// The desktop application's time limit for a sign-in request, in milliseconds.
inline constexpr std::int32_t AppLimitMs = 130000;

/// Runs the sub-command `word` ("login", "logout", "status"; none or any other word prints
/// the usage text) with the words after it; gives the exit code. Service errors pass to
/// the caller.
int Auth(std::optional<std::string_view> word, std::span<const std::string> words);
int Auth(std::optional<std::string_view> word, std::span<const std::string> words,
         const AuthPorts& ports);

}  // namespace TalvoCli::Program
