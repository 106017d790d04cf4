#pragma once
// The stored login (one text per user) and the per-user lock under which every change of it
// is made by all running copies of the program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace TalvoCli::Keyring {

inline constexpr std::string_view Target = "Ostrelle Talvo terminal";
inline constexpr std::uint32_t GenericType = 1;

/// How long CoordinateRun waits for the lock.
inline constexpr std::chrono::milliseconds LockWait{10000};

/// Replaces the stored login with exactly `login` (UTF-8; an invalid sequence is stored as
/// U+FFFD). Throws std::runtime_error("keyring") when the store refuses it; what was stored
/// before stays. The copy made for the store is wiped; `login` itself is not.
void Save(const std::string& login);

/// The stored login, none when there is none, it cannot be read, or it is empty; invalid
/// UTF-8 reads as U+FFFD.
std::optional<std::string> Load();

/// Deletes the entry of that target and type; true when something was deleted.
bool CredDelete(std::string_view target, std::uint32_t type, std::uint32_t flags);

/// Runs `operation` on the calling thread while holding the per-user lock (waits at most
/// LockWait; a lock left by a copy that ended is taken over). Throws ApiError "unavailable"
/// (status 0, no body) when the user cannot be identified, the wait runs out or the lock
/// refuses this user, without running the operation. The operation's own failures pass on
/// with the lock released, except an access denied (a std::system_error that
/// Platform::IsAccessDenied recognises, std::filesystem errors included), which becomes
/// "unavailable" too. Any other failure of the lock itself throws std::runtime_error
/// ("lock: " and what failed), which is not a service error.
void CoordinateRun(const std::function<void()>& operation);

template <class Operation>
auto Coordinate(Operation&& operation) -> std::invoke_result_t<Operation&> {
  using Result = std::invoke_result_t<Operation&>;
  if constexpr (std::is_void_v<Result>) {
    CoordinateRun(operation);
  } else {
    std::optional<Result> result;
    CoordinateRun([&] { result.emplace(operation()); });
    return std::move(*result);
  }
}

/// For tests and probes only: shortens (or restores, with LockWait) the wait of CoordinateRun.
void SetLockWait(std::chrono::milliseconds wait);

/// For tests only: replaces how CoordinateRun reads the current user's SID text, so that an
/// unreadable SID can be reached; an empty function restores the platform's reader.
void SetSidReader(std::function<std::optional<std::string>()> reader);

}  // namespace TalvoCli::Keyring
