#pragma once
// An in-memory machine for the install logic: Windows-style paths (ignoring case), files
// with a length and a running flag (a running executable moves but cannot be deleted), the
// registry of fake_registry.h, every change recorded, and failures armed per operation.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_registry.h"
#include "platform/install_host.h"

namespace TalvoCli::Testing {

class FakeInstallHost : public Platform::InstallHost {
 public:
  struct File {
    std::int64_t length = 0;
    bool running = false;
  };

  std::shared_ptr<FakeRegistry> hive = std::make_shared<FakeRegistry>();
  bool hasHive = true;
  std::optional<std::string> localAppData = "C:\\Users\\me\\AppData\\Local";
  std::optional<std::string> self = "C:\\Users\\me\\Downloads\\talvo.exe";
  std::map<std::string, File> files;  // by lower-case path
  std::set<std::string> folders;      // by lower-case path
  std::vector<std::string> changes;   // "mkdir", "copy", "move", "delete", "rmdir", "at-restart" with paths
  /// The changes of the host and of its hive in one order; a test may add its own steps.
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  bool restartAccepted = false;
  int guids = 0;
  /// Operations that fail: the first whose record ("move <from> -> <to>", "copy ...",
  /// "delete <path>", "mkdir <path>", "list <folder>", "rmdir <path>") starts with a key;
  /// the entry is removed when it fires unless `sticky`.
  struct Failure {
    std::string prefix;
    Platform::FileError::Kind kind = Platform::FileError::Kind::Io;
    bool sticky = false;
    int after = 0;  // matching operations let through before it fires
  };
  std::vector<Failure> failures;

  FakeInstallHost() { hive->journal = journal; }

  void AddFile(const std::string& path, std::int64_t length = 2048, bool running = false) {
    files[Lower(path)] = File{length, running};
    AddFolders(Parent(path));
  }
  void AddFolders(const std::string& folder) {
    for (std::string f = folder; f.size() > 2; f = Parent(f)) folders.insert(Lower(f));
  }
  bool HasFile(const std::string& path) const { return files.count(Lower(path)) != 0; }
  bool HasFolder(const std::string& path) const { return folders.count(Lower(path)) != 0; }
  /// The files whose path starts with the folder and a backslash.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> found;
    const std::string prefix = Lower(folder) + "\\";
    for (const auto& [path, file] : files) {
      if (path.rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos) found.push_back(path);
    }
    return found;
  }

  std::shared_ptr<Platform::RegistryRoot> CurrentUserHive() override {
    return hasHive ? std::shared_ptr<Platform::RegistryRoot>(hive) : nullptr;
  }
  std::optional<std::string> LocalAppData() override { return localAppData; }
  std::optional<std::string> SelfPath() override { return self; }
  std::string FullPath(const std::string& path) override {
    // Enough of the real thing for the tests: "\.\" segments and doubled separators go.
    std::string full = path;
    for (std::size_t at; (at = full.find("\\.\\")) != std::string::npos;) full.erase(at, 2);
    for (std::size_t at; (at = full.find("\\\\")) != std::string::npos;) full.erase(at, 1);
    return full;
  }
  std::string Join(const std::string& folder, const std::string& name) override { return folder + "\\" + name; }

  bool FileExists(const std::string& path) override { return HasFile(path); }
  bool FolderExists(const std::string& path) override { return HasFolder(path); }
  void MakeFolders(const std::string& folder) override {
    Maybe("mkdir " + folder);
    if (!HasFolder(folder)) Record("mkdir " + folder);
    AddFolders(folder);
  }
  void CopyNew(const std::string& from, const std::string& to) override {
    const std::string record = "copy " + from + " -> " + to;
    Maybe(record);
    if (!HasFile(from) || HasFile(to) || !HasFolder(Parent(to))) Fail(record);
    files[Lower(to)] = File{files[Lower(from)].length, false};
    Record(record);
  }
  void MoveNew(const std::string& from, const std::string& to) override {
    const std::string record = "move " + from + " -> " + to;
    Maybe(record);
    if (!HasFile(from) || HasFile(to) || !HasFolder(Parent(to))) Fail(record);
    files[Lower(to)] = files[Lower(from)];
    files.erase(Lower(from));
    Record(record);
  }
  void Delete(const std::string& path) override {
    const std::string record = "delete " + path;
    Maybe(record);
    if (!HasFile(path)) Fail(record);
    if (files[Lower(path)].running) Fail(record, Platform::FileError::Kind::AccessDenied);
    files.erase(Lower(path));
    Record(record);
  }
  bool DeleteAtRestart(const std::string& path) override {
    Record("at-restart " + path);
    return restartAccepted;
  }
  std::vector<std::string> Entries(const std::string& folder) override {
    Maybe("list " + folder);
    std::vector<std::string> names;
    const std::string prefix = Lower(folder) + "\\";
    for (const auto& path : files) {
      if (path.first.rfind(prefix, 0) == 0 && path.first.find('\\', prefix.size()) == std::string::npos) names.push_back(path.first);
    }
    for (const auto& f : folders) {
      if (f.rfind(prefix, 0) == 0 && f.find('\\', prefix.size()) == std::string::npos) names.push_back(f);
    }
    return names;
  }
  std::vector<std::string> Files(const std::string& folder, const std::string& pattern) override {
    Maybe("list " + folder);
    std::vector<std::string> names;
    for (const auto& [path, file] : files) {
      const std::string prefix = Lower(folder) + "\\";
      if (path.rfind(prefix, 0) != 0 || path.find('\\', prefix.size()) != std::string::npos) continue;
      if (Matches(pattern, path.substr(prefix.size()))) names.push_back(names_.count(path) ? names_[path] : path.substr(prefix.size()));
    }
    return names;
  }
  void RemoveEmptyFolder(const std::string& folder) override {
    const std::string record = "rmdir " + folder;
    Maybe(record);
    if (!HasFolder(folder) || !Entries(folder).empty()) Fail(record);
    folders.erase(Lower(folder));
    Record(record);
  }
  std::int64_t FileLength(const std::string& path) override {
    if (!HasFile(path)) Fail("length " + path);
    return files[Lower(path)].length;
  }
  std::string NewGuidHex() override {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", ++guids);
    return text;
  }

  /// Keeps a file's name in the case it was written (Files() gives names back as stored).
  void AddNamedFile(const std::string& folder, const std::string& name, std::int64_t length = 1) {
    AddFile(folder + "\\" + name, length);
    names_[Lower(folder + "\\" + name)] = name;
  }

  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }
  static std::string Parent(const std::string& path) {
    const std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
  }

 private:
  void Record(const std::string& change) {
    changes.push_back(change);
    journal->push_back(change);
  }
  void Maybe(const std::string& record) {
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (record.rfind(it->prefix, 0) == 0) {
        if (it->after > 0) {
          --it->after;
          continue;
        }
        const auto kind = it->kind;
        if (!it->sticky) failures.erase(it);
        Fail(record, kind);
      }
    }
  }
  [[noreturn]] static void Fail(const std::string& record,
                                Platform::FileError::Kind kind = Platform::FileError::Kind::Io) {
    throw Platform::FileError(kind, "failed: " + record);
  }
  static bool Matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
      for (std::size_t skip = 0; skip <= name.size(); ++skip) {
        if (Matches(pattern.substr(1), name.substr(skip))) return true;
      }
      return false;
    }
    if (name.empty()) return false;
    const bool same = pattern[0] == '?' || std::tolower(static_cast<unsigned char>(pattern[0])) ==
                                               std::tolower(static_cast<unsigned char>(name[0]));
    return same && Matches(pattern.substr(1), name.substr(1));
  }

  std::map<std::string, std::string> names_;
};

}  // namespace TalvoCli::Testing
