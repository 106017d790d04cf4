#pragma once
// A user's machine for the install commands: the in-memory host and hive, the downloaded
// program, a PATH, output captured, announcements counted, and a snapshot of everything on
// disk and in the registry to tell what a command left changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_install_host.h"
#include "install/place.h"
#include "install/self_install.h"
#include "install/user_path_rule.h"
#include "recording_out.h"
#include "shell/messages.h"

namespace TalvoCli::SelfInstall::Testing {

using TalvoCli::Testing::FakeInstallHost;
using TalvoCli::Testing::FakeRegistry;
using TalvoCli::Testing::FakeValue;
using TalvoCli::Testing::Line;
using TalvoCli::Testing::RecordingOut;

inline const std::string Local = "C:\\Users\\me\\AppData\\Local";
inline const std::string Programs = Local + "\\Programs";
inline const std::string Folder = Programs + "\\Ostrelle Talvo";
inline const std::string Bin = Folder + "\\bin";
inline const std::string Exe = Bin + "\\talvo.exe";
inline const std::string Temp = Local + "\\Temp";
inline const std::string Self = "C:\\Users\\me\\Downloads\\talvo.exe";
inline const std::string Own = "1.0.8";
inline constexpr std::int64_t SelfLength = 5000 * 1024;
inline constexpr std::int64_t OldLength = 4000 * 1024;
/// The own entry as the fake hive names it in its change records.
inline const std::string EntryKeyLower = "software\\microsoft\\windows\\currentversion\\uninstall\\ostrelle.talvoterminal";

class InstallMachine : public ::testing::Test {
 public:
  void SetUp() override {
    Messages::SetLang(std::string("en"));
    SetHost(&host_);
    Talvo::UserPathRule::SetAnnouncer([this] { ++announced_; });
    Reset();
  }
  /// The machine before anything is installed: the downloaded program, the user's local
  /// folders and a PATH.
  void Reset() {
    host_ = FakeInstallHost{};
    host_.AddFile(Self, SelfLength);
    host_.AddFolders(Local);
    host_.AddFolders(Temp);
    host_.hive->Put("Environment", "Path", {FakeValue::ExpandText, "C:\\Tools;%USERPROFILE%\\bin"});
  }
  void TearDown() override {
    SetHost(nullptr);
    Talvo::UserPathRule::SetAnnouncer({});
    EXPECT_EQ(0, host_.hive->open) << "a registry key was left open";
  }

  /// The installed copy: its file and its entry as the install of `version` wrote it (none:
  /// an entry without a version).
  void Installed(const std::optional<std::string>& version, bool running = false) {
    host_.AddFile(Exe, OldLength, running);
    const std::string key(OwnEntryKey);
    FakeRegistry& hive = *host_.hive;
    hive.Put(key, "DisplayName", {FakeValue::Text, "Talvo Terminal"});
    hive.Put(key, "Publisher", {FakeValue::Text, "Ostrelle"});
    if (version) hive.Put(key, "DisplayVersion", {FakeValue::Text, *version});
    hive.Put(key, "DisplayIcon", {FakeValue::Text, Exe + ",0"});
    hive.Put(key, "InstallLocation", {FakeValue::Text, Folder});
    hive.Put(key, "EstimatedSize", {FakeValue::Number, {}, static_cast<std::uint32_t>(OldLength / 1024)});
    hive.Put(key, "UninstallString", {FakeValue::Text, "\"" + Exe + "\" uninstall"});
    hive.Put(key, "NoModify", {FakeValue::Number, {}, 1});
    hive.Put(key, "NoRepair", {FakeValue::Number, {}, 1});
  }

  InstallPorts Ports() {
    return {[this](const std::string& path) -> std::optional<std::string> {
              checked_.push_back(path);
              if (checkThrows_) throw std::runtime_error("cannot read the version resource");
              return checkKey_;
            },
            Own};
  }

  const FakeValue* Entry(const std::string& name) { return host_.hive->Value(std::string(OwnEntryKey), name); }
  std::optional<std::string> UserPath() {
    const FakeValue* path = host_.hive->Value("Environment", "Path");
    return path ? std::optional<std::string>(path->text) : std::nullopt;
  }

  /// Every file with its length, every folder, every key with its values.
  std::string Snapshot() {
    std::string s;
    for (const auto& [path, file] : host_.files) s += "file " + path + " " + std::to_string(file.length) + "\n";
    for (const auto& folder : host_.folders) s += "folder " + folder + "\n";
    for (const auto& [key, values] : host_.hive->Keys()) {
      s += "key " + key + "\n";
      for (const auto& [name, v] : values) {
        s += "  " + name + " " + std::to_string(v.kind) + " " + v.text + " " + std::to_string(v.number) + "\n";
      }
    }
    return s;
  }

  FakeInstallHost host_;
  RecordingOut out_;
  int announced_ = 0;
  std::vector<std::string> checked_;
  std::optional<std::string> checkKey_;
  bool checkThrows_ = false;
};

}  // namespace TalvoCli::SelfInstall::Testing
