#include "install/swap.h"

#include <exception>

#include "install/aside.h"
#include "shell/messages.h"
#include "shell/out.h"

namespace TalvoCli::SelfInstall {

void SwapIn(const Place& place, const std::string& newFile, Swap& swap) {
  Platform::InstallHost& host = Host();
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
  swap = Swap{};
}

void Undo(const Place& place, Swap& swap, Leftovers& left) noexcept {
  if (!swap.aside) return;  // nothing was moved, or it is back already
  try {
    if (swap.newIn) {
      Host().Delete(place.Exe);
      swap.newIn = false;
    }
    Host().MoveNew(*swap.aside, place.Exe);
    swap.aside.reset();
  } catch (const std::exception&) {
    if (swap.newIn) {
      left.newFile = true;  // the previous file stays aside; a later sweep removes it
    } else {
      left.moved = swap.aside;
    }
  }
}

int ReportFailure(const Place& place, const Leftovers& left, const std::string& version) {
  if (left.None()) {
    Out::Error(Messages::T("install_failed"));
    return 1;
  }
  Out::Error(Messages::T("install_failed_partly"));
  if (left.newFile) Out::Error(Messages::T("install_left_file", {place.Exe, version}));
  if (left.moved) Out::Error(Messages::T("install_left_moved", {place.Exe, *left.moved}));
  if (left.entry) Out::Error(Messages::T("install_left_entry"));
  return 1;
}

}  // namespace TalvoCli::SelfInstall
