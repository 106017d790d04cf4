#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "install/aside.h"
#include "install/self_check.h"
#include "install/self_install.h"
#include "install/swap.h"
#include "install/user_path_rule.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::SelfInstall {
namespace {

namespace PathRule = Talvo::UserPathRule;
using Messages::T;

// The values WriteEntry writes, as an entry from before held them (none: missing), so that a
// failed install can put them back exactly.
struct EntryValue {
  const char* name;
  std::optional<std::string> text;
  std::optional<std::uint32_t> number;
};
using EntrySnapshot = std::vector<EntryValue>;

EntrySnapshot ReadEntry(const Place& place) {
  EntrySnapshot values;
  const auto key = place.Root->Open(OwnEntryKey);
  for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "DisplayIcon", "InstallLocation",
                           "EstimatedSize", "UninstallString", "NoModify", "NoRepair"}) {
    EntryValue value{name, std::nullopt, std::nullopt};
    if (key) {
      value.text = key->ReadText(name);
      if (!value.text) value.number = key->ReadNumber(name);
    }
    values.push_back(std::move(value));
  }
  return values;
}

void RestoreEntry(const Place& place, const EntrySnapshot& values, Leftovers& left) noexcept {
  try {
    const auto key = place.Root->Create(OwnEntryKey);
    for (const EntryValue& value : values) {
      if (value.text) {
        key->SetText(value.name, *value.text);
      } else if (value.number) {
        key->SetNumber(value.name, *value.number);
      } else {
        key->DeleteValue(value.name);
      }
    }
  } catch (const std::exception&) {
    left.entry = true;
  }
}

std::string SideName(const Place& place) { return place.Exe + ".new-" + Host().NewGuidHex(); }

void CopySelf(const Place& place, const std::string& side) {
  if (!place.Self) throw std::runtime_error("the running program's path is unknown");
  Host().CopyNew(*place.Self, side);
}

std::string Parent(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

int AppInstalled(const Place& place, const std::string& own) {
  if (!Host().FileExists(place.Exe)) {
    Out::Line(T("install_app_without_terminal", {*place.AppVersion}));
    return 0;
  }
  Out::Line(T("install_with_app", {*place.AppVersion}));
  if (Compare(own, *place.AppVersion) > 0) Out::Line(T("install_app_updates", {own}));
  return 0;
}

int Refused(const std::string& key) {
  Out::Error(T(key));
  return 1;
}

// An installed copy older than this one: the copy is checked, then swapped in. The previous
// file waits aside until the entry is written, so that a failure can put it back.
int Upgrade(const Place& place, const InstallPorts& ports) {
  const EntrySnapshot stored = ReadEntry(place);
  const std::string side = SideName(place);
  Swap swap;
  bool entry = false;
  try {
    CopySelf(place, side);
    if (const std::optional<std::string> key = ports.SelfCheck(side)) {
      TryDelete(side);
      return Refused(*key);
    }
    SwapIn(place, side, swap);
    entry = true;
    WriteEntry(place, ports.version);
  } catch (const std::exception&) {
    TryDelete(side);
    Leftovers left;
    Undo(place, swap, left);
    // The entry goes back as it was, even when the new file could not be taken out: a later
    // install then sees an older copy and replaces it again.
    if (entry) RestoreEntry(place, stored, left);
    return ReportFailure(place, left, ports.version);
  }
  Commit(swap);
  Out::Line(T("install_replaced", {*place.Installed, ports.version}));
  return 0;
}

// What the fresh road found before it changed anything.
struct Before {
  std::optional<std::string> path;     // the user PATH
  EntrySnapshot entryValues;           // the own entry's values
  std::string parent;                  // the folder that holds Folder
  bool entry = false, exe = false;
  bool binMissing = false, folderMissing = false, parentMissing = false;
};

void RemoveNewFolders(const Place& place, const Before& before) noexcept {
  if (before.binMissing) TryRemoveEmpty(place.Bin);
  if (before.folderMissing) TryRemoveEmpty(place.Folder);
  if (before.parentMissing) TryRemoveEmpty(before.parent);
}

// How far the fresh road got.
struct Progress {
  std::optional<std::string> side;
  Swap swap;
  bool entry = false;
};

void RollBackEntry(const Place& place, const Before& before, const Progress& done, Leftovers& left) noexcept {
  if (before.entry) {
    // An entry from before is kept: only what this run wrote into it goes back.
    if (done.entry) RestoreEntry(place, before.entryValues, left);
    return;
  }
  try {
    place.Root->DeleteTree(OwnEntryKey);
  } catch (const std::exception&) {
    left.entry = done.entry;
  }
}

// The PATH is the last change: when setting it failed, the value is as it was, so writing
// the old text back is only a safeguard.
void RollBackPath(const Place& place, const Before& before) noexcept {
  try {
    PathRule::SetUserPath(*place.Root, before.path);
  } catch (const std::exception&) {
  }
}

int RollBack(const Place& place, const Before& before, Progress& done, const std::string& version) {
  Leftovers left;
  if (done.side) TryDelete(*done.side);
  RollBackEntry(place, before, done, left);
  RollBackPath(place, before);
  if (!before.exe) {
    TryDelete(place.Exe);
    try {
      left.newFile = Host().FileExists(place.Exe);
    } catch (const std::exception&) {
    }
    TryRemoveEmpty(place.Bin);
    TryRemoveEmpty(place.Folder);
    if (before.parentMissing) TryRemoveEmpty(before.parent);
  } else {
    Undo(place, done.swap, left);
  }
  return ReportFailure(place, left, version);
}

int Fresh(const Place& place, const InstallPorts& ports) {
  Platform::InstallHost& host = Host();
  Before before;
  before.path = PathRule::UserPath(*place.Root);
  before.entry = place.Installed.has_value();
  if (before.entry) before.entryValues = ReadEntry(place);
  before.parent = Parent(place.Folder);
  before.exe = host.FileExists(place.Exe);
  before.binMissing = !host.FolderExists(place.Bin);
  before.folderMissing = !host.FolderExists(place.Folder);
  before.parentMissing = !host.FolderExists(before.parent);
  Progress done;
  try {
    host.MakeFolders(place.Bin);
    done.side = SideName(place);
    CopySelf(place, *done.side);
    if (const std::optional<std::string> key = ports.SelfCheck(*done.side)) {
      TryDelete(*done.side);
      RemoveNewFolders(place, before);
      return Refused(*key);
    }
    if (before.exe) {
      SwapIn(place, *done.side, done.swap);
    } else {
      host.MoveNew(*done.side, place.Exe);
    }
    done.entry = true;
    WriteEntry(place, ports.version);
    PathRule::SetUserPath(*place.Root, PathRule::PathWith(before.path, place.Bin));
  } catch (const std::exception&) {
    return RollBack(place, before, done, ports.version);
  }
  Commit(done.swap);
  Out::Line(T("installed", {ports.version}));
  return 0;
}

}  // namespace

int NoPlace() {
  Out::Error(T("self_no_place"));
  return 3;
}

InstallPorts InstallPorts::Real() {
  return {[](const std::string& path) { return SelfInstall::SelfCheck(path); }, std::string(Program::Version)};
}

int Install() { return Install(InstallPorts::Real()); }

int Install(const InstallPorts& ports) {
  const std::optional<Place> place = Locate();
  if (!place) return NoPlace();
  if (place->AppVersion) return AppInstalled(*place, ports.version);
  SweepLeftovers(*place);
  if (place->Installed && Host().FileExists(place->Exe)) {
    const int c = place->SelfIsInstalled() ? 0 : Compare(ports.version, *place->Installed);
    if (c == 0) {
      Out::Line(T("install_same", {*place->Installed}));
      return 0;
    }
    if (c < 0) {
      Out::Error(T("install_older", {ports.version, *place->Installed}));
      return 1;
    }
    return Upgrade(*place, ports);
  }
  return Fresh(*place, ports);
}

}  // namespace TalvoCli::SelfInstall
