#include "install/aside.h"

#include <exception>

namespace TalvoCli::SelfInstall {
namespace {

constexpr std::string_view AsidePrefix = "OstrelleTalvoTerminal-";
constexpr std::string_view AsideSuffix = ".old";
constexpr std::string_view ExePrefix = "talvo.exe.";

bool StartsIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Deletes the folder's files that match `pattern` and that `leftover` recognises by name.
void SweepFolder(const std::string& folder, const std::string& pattern, bool (*leftover)(std::string_view)) {
  Platform::InstallHost& host = Host();
  std::vector<std::string> names;
  try {
    if (!host.FolderExists(folder)) return;
    names = host.Files(folder, pattern);
  } catch (const std::exception&) {
    return;  // this folder is skipped
  }
  for (const std::string& name : names) {
    if (leftover(name)) TryDelete(host.Join(folder, name));
  }
}

// An aside name, alone or beside the executable ("talvo.exe." and an aside name).
bool IsAsideBesideExe(std::string_view name) {
  if (StartsIgnoringAsciiCase(name, ExePrefix)) name.remove_prefix(ExePrefix.size());
  return IsAsideName(name);
}

// The side file of an install or an update that did not end: "talvo.exe." then "new-" or
// "download-" and 32 lower-case hexadecimal digits.
bool IsSideFileName(std::string_view name) {
  if (!StartsIgnoringAsciiCase(name, ExePrefix)) return false;
  name.remove_prefix(ExePrefix.size());
  for (const std::string_view kind : {std::string_view("new-"), std::string_view("download-")}) {
    if (name.size() == kind.size() + 32 && name.starts_with(kind) && IsHex(name.substr(kind.size()))) return true;
  }
  return false;
}

}  // namespace

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsAsideName(std::string_view name) {
  return name.size() == AsidePrefix.size() + 32 + AsideSuffix.size() && name.starts_with(AsidePrefix) &&
         name.ends_with(AsideSuffix) && IsHex(name.substr(AsidePrefix.size(), 32));
}

std::string MoveAside(const Place& place, const std::string& path, bool dispose) {
  Platform::InstallHost& host = Host();
  const std::string name = std::string(AsidePrefix) + host.NewGuidHex() + std::string(AsideSuffix);
  std::string moved = host.Join(place.Temp, name);
  try {
    host.MakeFolders(place.Temp);
    host.MoveNew(path, moved);
  } catch (const Platform::FileError& e) {
    if (e.kind() != Platform::FileError::Kind::Io) throw;
    moved = path + "." + name;
    host.MoveNew(path, moved);
  }
  if (dispose) Dispose(moved);
  return moved;
}

void Dispose(const std::string& path) noexcept {
  try {
    Host().Delete(path);
  } catch (const std::exception&) {
    try {
      Host().DeleteAtRestart(path);  // usually refused without administrator rights; swept later
    } catch (const std::exception&) {
    }
  }
}

void Replace(const Place& place, const std::string& newFile) {
  Platform::InstallHost& host = Host();
  const std::string aside = MoveAside(place, place.Exe, false);
  try {
    host.MoveNew(newFile, place.Exe);
  } catch (const std::exception&) {
    host.MoveNew(aside, place.Exe);  // when this fails too, its error is the one that passes on
    throw;
  }
  Dispose(aside);
}

void SweepLeftovers(const Place& place) noexcept {
  constexpr const char* AsidePattern = "*OstrelleTalvoTerminal-*.old";
  SweepFolder(place.Temp, AsidePattern, IsAsideName);
  SweepFolder(place.Bin, AsidePattern, IsAsideBesideExe);
  // A side file that a running install or update is still writing is open unshared: it
  // cannot be deleted and stays. Any other was left by a run that was stopped.
  SweepFolder(place.Bin, "talvo.exe.*", IsSideFileName);
}

void TryDelete(const std::string& path) noexcept {
  try {
    if (Host().FileExists(path)) Host().Delete(path);
  } catch (const std::exception&) {
  }
}

void TryRemoveEmpty(const std::string& folder) noexcept {
  try {
    if (Host().FolderExists(folder) && Host().Entries(folder).empty()) Host().RemoveEmptyFolder(folder);
  } catch (const std::exception&) {
  }
}

}  // namespace TalvoCli::SelfInstall
