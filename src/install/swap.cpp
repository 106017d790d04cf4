/*
 * SwapIn records its progress in a Swap, which the caller must then pass to Commit or Undo. Undo
 * falls back to KeepPrevious, and both note in Leftovers what stays changed. ReportFailure and
 * ReportLeftovers then print those leftovers.
 */
#include "install/swap.h"

#include <exception>

#include "install/aside.h"
#include "shell/messages.h"
#include "shell/out.h"

namespace TalvoCli::SelfInstall {

void SwapIn(const Place& place, const std::string& newFile, Swap& swap) {
  Platform::InstallHost& host = Host();
  // Recorded before the move in, so when the move back below throws, swap.aside still names the
  // previous file.
  swap.aside = MoveAside(place, place.Exe, false);
  try {
    host.MoveNew(newFile, place.Exe);
  } catch (const std::exception&) {
    host.MoveNew(*swap.aside, place.Exe);  // when this fails too, its error is the one that passes on
    swap.aside.reset();
    throw;
  }
  swap.newIn = true;
}

void Commit(Swap& swap) noexcept {
  if (swap.aside) Dispose(*swap.aside);
  // Reset, so a later Commit or Undo finds nothing aside and does nothing.
  swap = Swap{};
}

void Undo(const Place& place, Swap& swap, Leftovers& left) noexcept {
  if (!swap.aside) return;  // nothing was moved, or it is back already
  try {
    if (swap.newIn) {
      Host().Delete(place.Exe);
      // Cleared at once, so that if the move back then fails, the catch keeps the previous file
      // instead of reporting a new Exe.
      swap.newIn = false;
    }
    Host().MoveNew(*swap.aside, place.Exe);
    swap.aside.reset();
  } catch (const std::exception&) {
    if (swap.newIn) {
      left.newFile = true;  // the previous file stays aside; a later sweep removes it
    } else {
      KeepPrevious(place, *swap.aside, left);
    }
  }
}

void KeepPrevious(const Place& place, const std::string& aside, Leftovers& left) noexcept {
  Platform::InstallHost& host = Host();
  try {
    // A fresh GUID gives each kept copy a name of its own.
    const std::string kept = host.Join(place.Bin, "talvo-previous-" + host.NewGuidHex() + ".exe");
    try {
      host.MoveNew(aside, kept);
    } catch (const std::exception&) {
      host.CopyNew(aside, kept);  // a file that cannot be moved may still be read
    }
    left.moved = kept;
  } catch (const std::exception&) {
    // Neither the move nor the copy worked, so the previous file exists only at its aside name.
    left.aside = aside;
  }
}

void ReportLeftovers(const Place& place, const Leftovers& left, const std::string& version) {
  if (left.newFile) Out::Error(Messages::T("install_left_file", {place.Exe, version}));
  if (left.moved) Out::Error(Messages::T("install_left_moved", {place.Exe, *left.moved}));
  if (left.aside) Out::Error(Messages::T("install_left_aside", {place.Exe, *left.aside}));
  if (left.entry) Out::Error(Messages::T("install_left_entry"));
}

int ReportFailure(const Place& place, const Leftovers& left, const std::string& version) {
  if (left.None()) {
    Out::Error(Messages::T("install_failed"));
    return 1;
  }
  Out::Error(Messages::T("install_failed_partly"));
  ReportLeftovers(place, left, version);
  return 1;
}

}  // namespace TalvoCli::SelfInstall
