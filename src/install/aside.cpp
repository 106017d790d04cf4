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

void SweepFolder(const std::string& folder, bool cutExePrefix) {
  Platform::InstallHost& host = Host();
  std::vector<std::string> names;
  try {
    if (!host.FolderExists(folder)) return;
    names = host.Files(folder, "*OstrelleTalvoTerminal-*.old");
  } catch (const std::exception&) {
    return;  // this folder is skipped
  }
  for (const std::string& name : names) {
    std::string_view candidate = name;
    if (cutExePrefix && StartsIgnoringAsciiCase(candidate, ExePrefix)) candidate.remove_prefix(ExePrefix.size());
    if (IsAsideName(candidate)) TryDelete(host.Join(folder, name));
  }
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
  SweepFolder(place.Temp, false);
  SweepFolder(place.Bin, true);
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
