#pragma once
// The stored login (one text per user) and the per-user lock under which every change of it
// is made by all running copies of the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace TalvoCli::Keyring {

inline constexpr std::string_view Target = "Ostrelle Talvo terminal";
inline constexpr std::uint32_t GenericType = 1;

/// Replaces the stored login with exactly `login` (UTF-8). Throws std::runtime_error("keyring")
/// when the store refuses it; what was stored before stays.
void Save(const std::string& login);

/// The stored login, none when there is none or it cannot be read; invalid UTF-8 reads as U+FFFD.
std::optional<std::string> Load();

/// Deletes the entry of that target and type; true when something was deleted.
bool CredDelete(std::string_view target, std::uint32_t type, std::uint32_t flags);

/// Runs `operation` while holding the per-user lock (waits at most 10 s; a lock left by a copy
/// that ended is taken over). Throws ApiError "unavailable" when the lock cannot be had or the
/// user cannot be identified, without running the operation; the operation's own failures
/// pass on with the lock released.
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

}  // namespace TalvoCli::Keyring
