// The uninstall command on an in-memory machine: the sign-out through its two callbacks, then
// the stored login, the settings, the PATH entry, the uninstall entry and the program.
#include <gtest/gtest.h>

#include "install_machine.h"
#include "service/api_error.h"

namespace TalvoCli::SelfInstall::Testing {
namespace {

const std::string Data = Local + "\\Ostrelle Talvo";

// Fixture over InstallMachine that records the order in which the uninstall asks "signed-in?",
// signs out and deletes the stored login, so the tests can check that the sign-out comes before
// the login goes.
class Uninstall : public InstallMachine {
 protected:
  // The calls in order: "signed-in?", "sign-out", "delete-login".
  std::vector<std::string> calls_;
  // What the "signed-in?" callback answers; false makes the uninstall skip the sign-out call.
  bool signedIn_ = true;
  // What the sign-out callback answers; false stands for a sign-out the server did not confirm.
  bool signedOut_ = true;
  // When set, the sign-out callback throws an ApiError, so a test can see that error leave
  // Uninstall.
  bool signOutThrows_ = false;

  // Builds the ports and runs SelfInstall::Uninstall: the first port deletes the login, and the
  // second names Data as the data folder; the two lambdas passed to Uninstall are the signed-in
  // check and the sign-out.
  int Run() {
    const UninstallPorts ports{[this] {
                                 calls_.push_back("delete-login");
                                 // The deletion also goes into the host's journal, beside the file
                                 // and registry changes, so RemovesInItsOrderTheProgramLast can
                                 // place it before them.
                                 host_.journal->push_back("delete-login");
                               },
                               [] { return std::optional<std::string>(Data); }};
    return SelfInstall::Uninstall(
        [this] {
          calls_.push_back("signed-in?");
          return signedIn_;
        },
        [this] {
          calls_.push_back("sign-out");
          if (signOutThrows_) throw ApiError("unavailable", 0, std::nullopt);
          return signedOut_;
        },
        ports);
  }
  // A full install: version 1.0.8 running, a settings file in Data, and a user PATH that holds Bin
  // twice, once with a trailing backslash, between two other entries.
  void FullyInstalled() {
    Installed("1.0.8", /*running=*/true);
    host_.hive->Put("Environment", "Path", {FakeValue::ExpandText, "C:\\Tools;" + Bin + "\\;%USERPROFILE%\\bin;" + Bin});
    host_.AddFile(Data + "\\terminal.json");
  }
};

TEST_F(Uninstall, RemovesEverythingAndSignsOutFirst) {
  FullyInstalled();
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Line("talvo is uninstalled."), out_.Stdout());
  EXPECT_EQ("", out_.Stderr());
  EXPECT_EQ((std::vector<std::string>{"signed-in?", "sign-out", "delete-login"}), calls_);
  EXPECT_FALSE(host_.HasFile(Data + "\\terminal.json"));
  EXPECT_FALSE(host_.HasFolder(Data));
  // Both forms of Bin leave PATH, and the other two entries keep their order.
  EXPECT_EQ("C:\\Tools;%USERPROFILE%\\bin", UserPath());
  EXPECT_EQ(1, announced_);
  EXPECT_EQ(0u, host_.hive->Keys().count(EntryKeyLower));
  EXPECT_FALSE(host_.HasFile(Exe));
  EXPECT_FALSE(host_.HasFolder(Bin));
  EXPECT_FALSE(host_.HasFolder(Folder));
  // Only the folders the install made are removed; their parent stays.
  EXPECT_TRUE(host_.HasFolder(Programs)) << "the Programs folder is left";
  // The running program went to Temp under an aside name, to go at the next restart.
  const std::string aside = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000001.old";
  EXPECT_TRUE(host_.HasFile(aside));
  EXPECT_NE(std::find(host_.changes.begin(), host_.changes.end(), "at-restart " + aside), host_.changes.end());
  // The entry goes before the program.
  const auto entryGone = std::find(host_.hive->changes.begin(), host_.hive->changes.end(),
                                   "delete-tree " + std::string(OwnEntryKey));
  // This only checks that the own entry key was deleted as a tree; the order of the steps is
  // checked in the next test.
  EXPECT_NE(entryGone, host_.hive->changes.end());
}

// The journal lists every change in order; for each step only its first matching change counts, so
// seen equals steps only if the steps first happened in that order. For example, an "rmdir Bin"
// before the move would put that step ahead of the move in seen.
TEST_F(Uninstall, RemovesInItsOrderTheProgramLast) {
  FullyInstalled();
  EXPECT_EQ(0, Run());
  // The first change of each step, as they happened; a step ending in "-> " is a move to
  // any target.
  const std::vector<std::string> steps = {
      "delete-login",         "delete " + Data + "\\terminal.json", "rmdir " + Data,
      "set environment\\Path", "delete-tree " + std::string(OwnEntryKey), "move " + Exe + " -> ",
      "rmdir " + Bin,         "rmdir " + Folder,
  };
  std::vector<std::string> seen;
  for (const std::string& change : *host_.journal) {
    for (const std::string& step : steps) {
      // The move's target is a generated aside name, so that step matches by prefix; every other
      // step must match the whole change.
      const bool same = step.ends_with("-> ") ? change.starts_with(step) : change == step;
      // Later repeats of a step are ignored, so they cannot reorder seen.
      if (same && std::find(seen.begin(), seen.end(), step) == seen.end()) seen.push_back(step);
    }
  }
  EXPECT_EQ(steps, seen);
}

// Side files of a stopped download ("download-") or replace ("new-") would keep Bin from going;
// the folders vanish here, so the uninstall deletes them too.
TEST_F(Uninstall, RemovesTheSideFilesOfAStoppedInstallOrUpdate) {
  FullyInstalled();
  const std::string hex = "0123456789abcdef0123456789abcdef";
  host_.AddNamedFile(Bin, "talvo.exe.download-" + hex, 4096);
  host_.AddNamedFile(Bin, "talvo.exe.new-" + hex, 4096);
  EXPECT_EQ(0, Run());
  EXPECT_FALSE(host_.HasFolder(Bin));
  EXPECT_FALSE(host_.HasFolder(Folder));
  EXPECT_EQ(Line("talvo is uninstalled."), out_.Stdout());
}

// An unconfirmed sign-out only warns on stderr; the exit code stays 0, the login is still deleted
// and the program is still removed.
TEST_F(Uninstall, ASignOutTheServerDidNotConfirmIsAWarningOnly) {
  FullyInstalled();
  signedOut_ = false;
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Line("Your terminal sign-in could not be ended on the server: end it in Talvo, Account > Security."),
            out_.Stderr());
  EXPECT_EQ(Line("talvo is uninstalled."), out_.Stdout());
  EXPECT_EQ((std::vector<std::string>{"signed-in?", "sign-out", "delete-login"}), calls_);
  EXPECT_FALSE(host_.HasFile(Exe));
}

// Not signed in: no sign-out call is made, but the login is still deleted.
TEST_F(Uninstall, NotSignedInDeletesTheLoginWithoutSigningOut) {
  FullyInstalled();
  signedIn_ = false;
  EXPECT_EQ(0, Run());
  EXPECT_EQ((std::vector<std::string>{"signed-in?", "delete-login"}), calls_);
}

// A thrown sign-out ends the run: the leftover .old file in Bin is already swept, but the program,
// the settings, the entry and the output stay untouched.
TEST_F(Uninstall, AServiceErrorOfTheSignOutEndsItBeforeAnythingIsRemoved) {
  FullyInstalled();
  const std::string leftover = Bin + "\\talvo.exe.OstrelleTalvoTerminal-0123456789abcdef0123456789abcdef.old";
  host_.AddNamedFile(Bin, "talvo.exe.OstrelleTalvoTerminal-0123456789abcdef0123456789abcdef.old");
  host_.AddFile(Data + "\\ipc.key");
  signOutThrows_ = true;
  EXPECT_THROW(Run(), ApiError);
  EXPECT_FALSE(host_.HasFile(leftover)) << "only the leftovers are swept";
  EXPECT_EQ((std::vector<std::string>{"signed-in?", "sign-out"}), calls_);
  EXPECT_TRUE(host_.HasFile(Exe));
  EXPECT_TRUE(host_.HasFile(Data + "\\terminal.json"));
  // The entry's DisplayVersion is still the one written before the run.
  EXPECT_EQ(Own, Entry("DisplayVersion")->text);
  EXPECT_EQ(0, announced_);
  EXPECT_EQ("", out_.Stdout());
}

// A data folder holding a file the uninstall does not own keeps that file and so cannot be
// removed; only terminal.json goes.
TEST_F(Uninstall, KeepsADataFolderThatHoldsMore) {
  FullyInstalled();
  host_.AddFile(Data + "\\ipc.key");
  EXPECT_EQ(0, Run());
  EXPECT_FALSE(host_.HasFile(Data + "\\terminal.json"));
  EXPECT_TRUE(host_.HasFile(Data + "\\ipc.key"));
}

TEST_F(Uninstall, HalfInstalledCopiesAreRemovedToo) {
  // Two half installs: an entry without a program, and a program without an entry. Both are
  // removed fully, and both report success.
  for (const bool withEntry : {true, false}) {
    Reset();
    if (withEntry) {
      host_.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, "1.0.7"});
    } else {
      host_.AddFile(Exe, OldLength);
    }
    // The output is read from a recorder made for this pass, after Reset.
    RecordingOut out;
    EXPECT_EQ(0, Run()) << withEntry;
    EXPECT_EQ(Line("talvo is uninstalled."), out.Stdout());
    EXPECT_EQ(0u, host_.hive->Keys().count(EntryKeyLower));
    EXPECT_FALSE(host_.HasFile(Exe));
    EXPECT_FALSE(host_.HasFolder(Folder));
  }
}

// Three refusals, each with its own exit code: no hive (3), an entry of the desktop application
// (1), and nothing installed (0). The snapshot comparison and the empty calls_ prove that none of
// them changes anything or asks about the sign-in.
TEST_F(Uninstall, NothingToDo) {
  const struct {
    const char* name;
    bool hasHive;
    bool app;
    int code;
    std::string out, err;
  } cases[] = {
      {"no place", false, false, 3, "", Line("No install place for this run.")},
      {"the application owns it", true, true, 1, "",
       Line("talvo is part of Talvo for Windows: uninstall Talvo for Windows in Installed apps.")},
      {"not installed", true, false, 0, Line("talvo is not installed for this user."), ""},
  };
  for (const auto& c : cases) {
    Reset();
    // Without a hive there is no install place.
    host_.hasHive = c.hasHive;
    if (c.app) {
      host_.hive->Put(std::string(AppEntryKey), "DisplayVersion", {FakeValue::Text, "3.1"});
      // The own copy is installed too, so the application's entry alone decides the refusal.
      Installed("1.0.8");
    }
    const std::string before = Snapshot();
    calls_.clear();
    RecordingOut out;
    EXPECT_EQ(c.code, Run()) << c.name;
    EXPECT_EQ(c.out, out.Stdout()) << c.name;
    EXPECT_EQ(c.err, out.Stderr()) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
    EXPECT_TRUE(calls_.empty()) << c.name;
  }
}

}  // namespace
}  // namespace TalvoCli::SelfInstall::Testing
