#pragma once
// Putting a new executable in place of the installed one while the previous one waits aside,
// so that a later failure (the uninstall entry, the PATH) can put it back; and the account
// of what a failed install could not put back.
#include <optional>
#include <string>

#include "install/place.h"

namespace TalvoCli::SelfInstall {

/// How far a swap got.
struct Swap {
  std::optional<std::string> aside;  // where the previous Exe waits; none once it is back
  bool newIn = false;                // Exe is the new file
};

/// Moves Exe aside (not disposed of) and `newFile` in. When the move in fails, the previous
/// Exe is moved back and the failure passes on (the move back's own failure, when it fails
/// too, with `swap.aside` still naming where the previous file is).
void SwapIn(const Place& place, const std::string& newFile, Swap& swap);

/// The swap finished well: the previous file is disposed of. Never fails.
void Commit(Swap& swap) noexcept;

/// What a failed install or update left changed after putting back what it could.
struct Leftovers {
  bool newFile = false;                // Exe holds the new program
  std::optional<std::string> moved;    // Exe is missing: the previous Exe is kept here
  std::optional<std::string> aside;    // Exe is missing: the previous Exe could only stay at
                                       // its aside name, which the next sweep deletes
  bool entry = false;                  // the uninstall entry was changed and not restored

  bool None() const { return !newFile && !moved && !aside && !entry; }
};

/// Deletes the new Exe and moves the previous one back; records in `left` what it could not
/// undo. Never fails.
void Undo(const Place& place, Swap& swap, Leftovers& left) noexcept;

/// Exe is missing and the previous one waits at `aside`, a name the next install, update or
/// uninstall deletes: moves it (else copies it) to a name of its own in Bin that nothing
/// deletes, and records in `left` where it is. Never fails.
void KeepPrevious(const Place& place, const std::string& aside, Leftovers& left) noexcept;

/// A line on standard error for each change in `left`; `version` is the new program's.
void ReportLeftovers(const Place& place, const Leftovers& left, const std::string& version);

/// "install_failed" when nothing is left changed, else "install_failed_partly" and a line
/// for each change left; all on standard error. Gives 1.
int ReportFailure(const Place& place, const Leftovers& left, const std::string& version);

}  // namespace TalvoCli::SelfInstall
