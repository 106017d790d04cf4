// The install command on an in-memory machine: the desktop application's cases, the same,
// older and newer installed copy, the fresh install, and a failure at each step of the
// changes, after which the machine must be as before or the failure must say what is not.
#include <gtest/gtest.h>

#include "install/aside.h"
#include "install_machine.h"

namespace TalvoCli::SelfInstall::Testing {
namespace {

// Tests the install command end to end through the InstallMachine fixture. The fixture supplies
// the in-memory host, the Ports given to Install, a Snapshot of the whole machine, and counters of
// checked files and Path announcements. Each test arranges a machine, runs Install, and compares
// the return code, standard output, standard error and the snapshot taken before. The failure
// tests arm one failure per step by record prefix: the machine must come back to the snapshot with
// the Failed message, or, when undoing fails too, the Partly message must list what stays changed.
// Side1 is the first side file the copy writes beside the executable.
const std::string Side1 = Exe + ".new-00000000000000000000000000000001";
const std::string Failed = Line("talvo could not be installed; nothing was changed.");
const std::string Partly = Line("talvo could not be installed, and not everything could be put back as it was:");
// These are the entry values in the order the command writes them. Both the value check and the
// per-value failure steps use them.
const char* const EntryValues[] = {"DisplayName", "Publisher",       "DisplayVersion", "DisplayIcon", "InstallLocation",
                                   "EstimatedSize", "UninstallString", "NoModify",       "NoRepair"};

using Install = InstallMachine;

// Without a registry there is no place: Install returns 3, writes only to standard error and
// changes nothing.
TEST_F(Install, WithoutAPlaceSaysSoAndGivesThree) {
  host_.hasHive = false;
  EXPECT_EQ(3, SelfInstall::Install(Ports()));
  EXPECT_EQ(Line("No install place for this run."), out_.Stderr());
  EXPECT_EQ("", out_.Stdout());
}

// When the desktop application owns the place, Install only reports and returns 0. The snapshot
// includes a leftover aside file in Temp and must stay equal, so no sweep runs on this road.
TEST_F(Install, TheDesktopApplicationKeepsThePlace) {
  const struct {
    const char* name;
    std::optional<std::string> appVersion;  // none: detected by its file only
    bool terminal;
    std::string out;
  } cases[] = {
      {"without the terminal", "3.1", false,
       Line("Talvo for Windows (version 3.1) is installed and does not have the terminal yet: open Talvo for "
            "Windows, its next update brings it.")},
      {"with an older application", "1.0.2", true,
       Line("Talvo Terminal is already installed with Talvo for Windows (version 1.0.2).") +
           Line("This file is version 1.0.8: Talvo for Windows brings it with its next update.")},
      {"with a newer application", "3.1", true,
       Line("Talvo Terminal is already installed with Talvo for Windows (version 3.1).")},
      {"found by its file, no version to compare", std::nullopt, true,
       Line("Talvo Terminal is already installed with Talvo for Windows (version ?).")},
  };
  for (const auto& c : cases) {
    Reset();
    host_.AddNamedFile(Temp, "OstrelleTalvoTerminal-0123456789abcdef0123456789abcdef.old");
    // A given version writes the application entry. Without one, only the application's file marks
    // it, which the message shows as version "?".
    if (c.appVersion) {
      host_.hive->Put(std::string(AppEntryKey), "DisplayVersion", {FakeValue::Text, *c.appVersion});
    } else {
      host_.AddFile(Folder + "\\Talvo.exe");
    }
    if (c.terminal) host_.AddFile(Exe);
    const std::string before = Snapshot();
    RecordingOut out;
    EXPECT_EQ(0, SelfInstall::Install(Ports())) << c.name;
    EXPECT_EQ(c.out, out.Stdout()) << c.name;
    EXPECT_EQ("", out.Stderr()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name << ": nothing written, nothing swept";
  }
}

// A fresh install checks only Side1 and sweeps the leftover. It leaves just the executable in Bin,
// with the running file's length, and keeps the running file itself. It writes the entry values in
// order, adds Bin to the user Path, and announces the change once.
TEST_F(Install, FreshInstallPutsFileEntryAndPathInPlace) {
  const std::string leftover = Temp + "\\OstrelleTalvoTerminal-0123456789abcdef0123456789abcdef.old";
  host_.AddNamedFile(Temp, "OstrelleTalvoTerminal-0123456789abcdef0123456789abcdef.old");
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(Line("talvo 1.0.8 is installed for this user. Open a new terminal and type talvo."), out_.Stdout());
  EXPECT_EQ("", out_.Stderr());
  EXPECT_EQ(std::vector<std::string>{Side1}, checked_);
  EXPECT_FALSE(host_.HasFile(leftover)) << "swept";
  ASSERT_TRUE(host_.HasFile(Exe));
  EXPECT_EQ(SelfLength, host_.files[FakeInstallHost::Lower(Exe)].length);
  EXPECT_EQ(std::vector<std::string>{FakeInstallHost::Lower(Exe)}, host_.FilesIn(Bin)) << "no side file left";
  EXPECT_TRUE(host_.HasFile(Self));

  std::vector<std::string> written;
  for (const std::string& change : host_.hive->changes) {
    // The value name starts after "set ", the lower-cased key and one backslash, so the cut is 4 +
    // key length + 1 characters.
    if (change.rfind("set " + EntryKeyLower + "\\", 0) == 0) written.push_back(change.substr(5 + EntryKeyLower.size()));
  }
  EXPECT_EQ(std::vector<std::string>(std::begin(EntryValues), std::end(EntryValues)), written);
  const struct {
    const char* name;
    FakeValue value;
  } values[] = {
      {"DisplayName", {FakeValue::Text, "Talvo Terminal"}},
      {"Publisher", {FakeValue::Text, "Ostrelle"}},
      {"DisplayVersion", {FakeValue::Text, "1.0.8"}},
      {"DisplayIcon", {FakeValue::Text, Exe + ",0"}},
      {"InstallLocation", {FakeValue::Text, Folder}},
      {"EstimatedSize", {FakeValue::Number, {}, 5000}},
      {"UninstallString", {FakeValue::Text, "\"" + Exe + "\" uninstall"}},
      {"NoModify", {FakeValue::Number, {}, 1}},
      {"NoRepair", {FakeValue::Number, {}, 1}},
  };
  for (const auto& v : values) {
    ASSERT_NE(nullptr, Entry(v.name)) << v.name;
    EXPECT_EQ(v.value, *Entry(v.name)) << v.name;
  }
  // Bin is appended to the existing Path after a semicolon, and the value keeps its
  // expandable-text type.
  EXPECT_EQ((FakeValue{FakeValue::ExpandText, "C:\\Tools;%USERPROFILE%\\bin;" + Bin}),
            *host_.hive->Value("Environment", "Path"));
  EXPECT_EQ(1, announced_);
}

// A Path that already holds Bin, even with a trailing backslash, is left as it is and not
// announced. An Environment key without Path gets Bin alone and one announcement.
TEST_F(Install, FreshInstallKeepsAPathThatHasTheFolderAndStartsOneThatIsMissing) {
  host_.hive->Put("Environment", "Path", {FakeValue::ExpandText, Bin + "\\;C:\\Tools"});
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(Bin + "\\;C:\\Tools", UserPath());
  EXPECT_EQ(0, announced_);

  Reset();
  host_.hive->Keys()["environment"].clear();
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(Bin, UserPath());
  EXPECT_EQ(1, announced_);
}

// The same version, a copy run from the installed file in any spelling, or a version that cannot
// be compared all report success with 0. A newer installed version returns 1 with an error. No row
// checks a copy or changes the machine.
TEST_F(Install, AnInstalledCopyOfTheSameOrANewerVersionStays) {
  const struct {
    const char* name;
    std::string installed;
    std::optional<std::string> self;
    int code;
    std::string out, err;
  } cases[] = {
      {"same version", "1.0.8.0", Self, 0, Line("talvo is already installed (version 1.0.8.0)."), ""},
      {"run from the installed copy", "2.0", Exe, 0, Line("talvo is already installed (version 2.0)."), ""},
      {"run from it in another spelling", "0.1", "c:\\users\\me\\appdata\\local\\programs\\ostrelle talvo\\BIN\\Talvo.EXE",
       0, Line("talvo is already installed (version 0.1)."), ""},
      {"no version to compare", "garbage", Self, 0, Line("talvo is already installed (version garbage)."), ""},
      {"newer installed", "1.0.10", Self, 1, "", Line("This file is version 1.0.8; version 1.0.10 is installed and stays.")},
  };
  for (const auto& c : cases) {
    Reset();
    host_.self = c.self;
    Installed(c.installed);
    const std::string before = Snapshot();
    RecordingOut out;
    EXPECT_EQ(c.code, SelfInstall::Install(Ports())) << c.name;
    EXPECT_EQ(c.out, out.Stdout()) << c.name;
    EXPECT_EQ(c.err, out.Stderr()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
    EXPECT_TRUE(checked_.empty()) << c.name;
  }
}

// The running copy goes to Temp with a delete scheduled for restart. The entry gets the new
// version and size, and Path stays untouched with no announcement.
TEST_F(Install, UpgradeReplacesTheRunningCopyAndLeavesThePathAlone) {
  Installed("1.0.7", /*running=*/true);
  const std::string path = UserPath().value();
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(Line("talvo is updated: 1.0.7 → 1.0.8."), out_.Stdout());
  EXPECT_EQ("", out_.Stderr());
  EXPECT_EQ(SelfLength, host_.files[FakeInstallHost::Lower(Exe)].length);
  EXPECT_EQ("1.0.8", Entry("DisplayVersion")->text);
  EXPECT_EQ(5000u, Entry("EstimatedSize")->number);
  EXPECT_EQ(path, UserPath());
  EXPECT_EQ(0, announced_);
  // The old program still runs: it waits in Temp for the next restart or sweep.
  const std::string aside = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000002.old";
  EXPECT_TRUE(host_.HasFile(aside));
  EXPECT_EQ("at-restart " + aside, host_.changes.back());
  EXPECT_EQ(std::vector<std::string>{FakeInstallHost::Lower(Exe)}, host_.FilesIn(Bin));
}

TEST_F(Install, UpgradeOfAnEntryWithoutVersionShowsZero) {
  // An entry with no DisplayVersion reads as version 0, which the message shows.
  Installed(std::nullopt);
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(Line("talvo is updated: 0 → 1.0.8."), out_.Stdout());
}

TEST_F(Install, ARefusedCopyChangesNothing) {
  for (const bool fresh : {true, false}) {
    Reset();
    if (!fresh) Installed("1.0.7");
    // This key makes the fixture's check refuse the copy, on the fresh road and on the upgrade
    // road, before any registry change.
    checkKey_ = "install_other_program";
    const std::string before = Snapshot();
    RecordingOut out;
    EXPECT_EQ(1, SelfInstall::Install(Ports())) << fresh;
    EXPECT_EQ(Line("Install refused: this file is not the Talvo terminal. Nothing was changed."), out.Stderr());
    EXPECT_EQ("", out.Stdout());
    // The side file and the folders made for it are gone again.
    EXPECT_EQ(before, Snapshot()) << fresh;
    EXPECT_TRUE(host_.hive->changes.empty()) << fresh;
  }
}

// A failure armed on the machine before the command runs.
struct Step {
  std::string name;
  std::string hostFailure;  // a host record prefix
  // Only hostFailure uses the kind. The move-aside step arms AccessDenied, so MoveAside throws
  // instead of falling back beside the file.
  Platform::FileError::Kind kind = Platform::FileError::Kind::Io;
  std::string registryFailure;  // a registry record prefix
  // When set, Arm makes the fixture's check port throw.
  bool checkThrows = false;
};

// The builders leave the other failure fields empty, so each step arms a single failure.
Step HostStep(std::string name, std::string prefix, Platform::FileError::Kind kind = Platform::FileError::Kind::Io) {
  return Step{std::move(name), std::move(prefix), kind, {}, false};
}
Step RegistryStep(std::string name, std::string prefix) {
  return Step{std::move(name), {}, Platform::FileError::Kind::Io, std::move(prefix), false};
}
Step CheckStep() { return Step{"check", {}, Platform::FileError::Kind::Io, {}, true}; }

// There is one registry step per entry value, plus one for creating the entry key.
std::vector<Step> EntrySteps() {
  std::vector<Step> steps;
  for (const char* value : EntryValues) {
    steps.push_back(RegistryStep(std::string("entry ") + value, "set " + EntryKeyLower + "\\" + value));
  }
  steps.push_back(RegistryStep("entry key", "create " + std::string(OwnEntryKey)));
  return steps;
}

// failOn and the check flag are assigned outright, so a step without a registry or check failure
// leaves them off.
void Arm(FakeInstallHost& host, bool& checkThrows, const Step& step) {
  if (!step.hostFailure.empty()) host.failures.push_back({step.hostFailure, step.kind});
  host.hive->failOn = step.registryFailure;
  checkThrows = step.checkThrows;
}

// Every step fails once on a fresh install, both with and without a Path before. Each run must
// return 1 with the Failed message and no announcement, and must end equal to the snapshot, so
// every change made before the failing step has to be undone.
TEST_F(Install, FreshInstallFailingAtAnyStepLeavesTheMachineAsItWas) {
  std::vector<Step> steps = {
      HostStep("folders", "mkdir " + Bin),
      HostStep("copy", "copy " + Self),
      CheckStep(),
      HostStep("move in", "move " + Side1),
      RegistryStep("path", "set environment\\Path"),
  };
  for (const Step& step : EntrySteps()) steps.push_back(step);
  for (const bool hadPath : {true, false}) {
    for (const Step& step : steps) {
      Reset();
      // Clearing the Environment key makes the undo remove a Path value that did not exist before.
      if (!hadPath) host_.hive->Keys()["environment"].clear();
      const std::string before = Snapshot();
      Arm(host_, checkThrows_, step);
      RecordingOut out;
      EXPECT_EQ(1, SelfInstall::Install(Ports())) << step.name;
      EXPECT_EQ(Failed, out.Stderr()) << step.name;
      EXPECT_EQ("", out.Stdout()) << step.name;
      EXPECT_EQ(before, Snapshot()) << step.name << (hadPath ? "" : ", no PATH before");
      EXPECT_EQ(0, announced_) << step.name;
    }
  }
}

// After each failing step the same file, still marked running, must be back at Exe.
TEST_F(Install, UpgradeFailingAtAnyStepKeepsTheInstalledCopy) {
  std::vector<Step> steps = {
      HostStep("copy", "copy " + Self),
      CheckStep(),
      HostStep("move aside", "move " + Exe + " -> ", Platform::FileError::Kind::AccessDenied),
      HostStep("move in", "move " + Side1),
  };
  for (const Step& step : EntrySteps()) steps.push_back(step);
  for (const Step& step : steps) {
    Reset();
    Installed("1.0.7", /*running=*/true);
    const std::string before = Snapshot();
    Arm(host_, checkThrows_, step);
    RecordingOut out;
    EXPECT_EQ(1, SelfInstall::Install(Ports())) << step.name;
    EXPECT_EQ(Failed, out.Stderr()) << step.name;
    EXPECT_EQ(before, Snapshot()) << step.name;
    EXPECT_TRUE(host_.files[FakeInstallHost::Lower(Exe)].running) << step.name << ": the same file is back";
  }
}

// A file at Exe without an entry is replaced through a move aside. A Path failure must put that
// running file back, and a second run without failures then replaces it.
TEST_F(Install, FreshInstallOverAFileWithoutEntryPutsThatFileBackOnFailure) {
  host_.AddFile(Exe, OldLength, /*running=*/true);
  const std::string before = Snapshot();
  host_.hive->failOn = "set environment\\Path";
  EXPECT_EQ(1, SelfInstall::Install(Ports()));
  EXPECT_EQ(Failed, out_.Stderr());
  EXPECT_EQ(before, Snapshot());

  // Without a failure the file is replaced through the aside road.
  RecordingOut out;
  EXPECT_EQ(0, SelfInstall::Install(Ports()));
  EXPECT_EQ(SelfLength, host_.files[FakeInstallHost::Lower(Exe)].length);
  EXPECT_EQ("1.0.8", Entry("DisplayVersion")->text);
}

// Whether or not the earlier entry has a DisplayVersion, a Path failure must leave it exactly as
// it was, value by value.
TEST_F(Install, FreshRollbackKeepsAnEntryThatWasThereBefore) {
  for (const bool withVersion : {true, false}) {
    Reset();
    host_.hive->Put(std::string(OwnEntryKey), "DisplayName", {FakeValue::Text, "Talvo Terminal"});
    host_.hive->Put(std::string(OwnEntryKey), "EstimatedSize", {FakeValue::Number, {}, 77});
    if (withVersion) host_.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, "1.0.5"});
    const std::string before = Snapshot();
    host_.hive->failOn = "set environment\\Path";
    RecordingOut out;
    EXPECT_EQ(1, SelfInstall::Install(Ports())) << withVersion;
    EXPECT_EQ(Failed, out.Stderr()) << withVersion;
    EXPECT_EQ(before, Snapshot()) << withVersion << ": the entry is back as it was, not deleted";
  }
}

TEST_F(Install, AFailureThatCannotBeUndoneSaysWhatChanged) {
  const std::string aside = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000002.old";
  // This is where the previous executable is kept in Bin when it cannot come back. Its counter 3
  // follows the side file (1) and the aside name (2).
  const std::string kept = Bin + "\\talvo-previous-00000000000000000000000000000003.exe";
  const Platform::FileError::Kind io = Platform::FileError::Kind::Io;
  const struct {
    const char* name;
    // True takes the upgrade road; false is a fresh install over a file that has no entry.
    bool installed;  // upgrade road, else fresh over a file without entry
    std::vector<FakeInstallHost::Failure> failures;
    bool entryStuck;
    std::string err;
    bool exeIsNew;
    std::string survivor;  // where the previous executable must be, after the next sweep too
  } cases[] = {
      {"new file cannot be taken out (upgrade)", true, {{"delete " + Exe}}, false,
       Partly + Line("- " + Exe + " is now talvo 1.0.8."), true, ""},
      {"new file cannot be taken out (fresh)", false, {{"delete " + Exe}}, false,
       Partly + Line("- " + Exe + " is now talvo 1.0.8."), true, ""},
      {"previous file cannot come back", true, {{"move " + aside}}, false,
       Partly + Line("- the previous " + Exe + " is now " + kept + "."), false, kept},
      {"previous file cannot come back (fresh)", false, {{"move " + aside}}, false,
       Partly + Line("- the previous " + Exe + " is now " + kept + "."), false, kept},
      {"previous file can only be copied", true, {{"move " + aside, io, true}}, false,
       Partly + Line("- the previous " + Exe + " is now " + kept + "."), false, kept},
      {"previous file cannot be kept either", true, {{"move " + aside, io, true}, {"copy " + aside, io, true}}, false,
       Partly + Line("- the previous " + Exe + " is now " + aside +
                     ", which the next install, update or uninstall of talvo deletes: copy it elsewhere to keep it."),
       false, ""},
      {"entry cannot be put back", true, {}, true,
       Partly + Line("- the uninstall entry of talvo (Installed apps) may have been changed and could not be put back."),
       false, ""},
  };
  for (const auto& c : cases) {
    Reset();
    if (c.installed) {
      Installed("1.0.7");
    } else {
      host_.AddFile(Exe, OldLength);
    }
    // A DisplayIcon failure makes the install fail, and the row's host failures then stop the
    // undo. In the stuck rows the failure moves to DisplayVersion and, with failSticky, stays
    // armed, so the undo cannot restore the entry either.
    host_.hive->failOn = "set " + EntryKeyLower + "\\" + (c.entryStuck ? "DisplayVersion" : "DisplayIcon");
    host_.hive->failSticky = c.entryStuck;
    host_.failures = c.failures;
    RecordingOut out;
    EXPECT_EQ(1, SelfInstall::Install(Ports())) << c.name;
    EXPECT_EQ(c.err, out.Stderr()) << c.name;
    if (c.exeIsNew) {
      EXPECT_EQ(SelfLength, host_.files[FakeInstallHost::Lower(Exe)].length) << c.name;
    } else if (c.failures.empty()) {
      EXPECT_EQ(OldLength, host_.files[FakeInstallHost::Lower(Exe)].length) << c.name;
    }
    // Unless the entry is stuck, the undo writes back the previous version.
    if (c.installed && !c.entryStuck) {
      EXPECT_EQ("1.0.7", Entry("DisplayVersion")->text) << c.name;
    }
    // A sweep after the failure must keep the kept copy with its old length, whereas an aside file
    // in Temp would be swept, which is why that message says to copy it elsewhere.
    if (!c.survivor.empty()) {
      host_.failures.clear();
      SweepLeftovers(*Locate());
      ASSERT_TRUE(host_.HasFile(c.survivor)) << c.name;
      EXPECT_EQ(OldLength, host_.files[FakeInstallHost::Lower(c.survivor)].length) << c.name;
    }
  }
}

// Without the running program's own path the command fails with the Failed message and changes
// nothing.
TEST_F(Install, TheRunningProgramsPathMustBeKnown) {
  host_.self.reset();
  const std::string before = Snapshot();
  EXPECT_EQ(1, SelfInstall::Install(Ports()));
  EXPECT_EQ(Failed, out_.Stderr());
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
}  // namespace TalvoCli::SelfInstall::Testing
