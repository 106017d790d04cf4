// The install place and the safe replacement of a possibly running executable, against an
// in-memory machine: what Locate finds, how versions compare, the uninstall entry, moving
// aside, disposing and sweeping.
#include <gtest/gtest.h>

#include "fake_install_host.h"
#include "install/aside.h"
#include "install/place.h"

namespace TalvoCli::SelfInstall {
namespace {

using Testing::FakeInstallHost;
using Testing::FakeValue;
using Kind = Platform::FileError::Kind;

// Tests the install place helpers against FakeInstallHost, an in-memory file system and registry
// hive. SetUp sets the fake as the host and TearDown removes it. Locate builds a Place from the
// hive and the local application data folder. The other helpers take that Place or a path, act
// through the host, and are judged by the files, folders and hive values the fake holds and by its
// ordered change records. A failure is armed by pushing a record prefix, such as "move <path>",
// which the matching operation then refuses.
const std::string Local = "C:\\Users\\me\\AppData\\Local";
const std::string Folder = Local + "\\Programs\\Ostrelle Talvo";
const std::string Bin = Folder + "\\bin";
const std::string Exe = Bin + "\\talvo.exe";
const std::string Temp = Local + "\\Temp";
// This is the first aside name the fake hands out. Later moves in the same test take the next
// counters, as the MoveAside test shows with 2, 3 and 4.
const std::string Aside1 = "OstrelleTalvoTerminal-00000000000000000000000000000001.old";

// Each test gets a fresh fake, and the installed host points at this member.
class InstallPlace : public ::testing::Test {
 protected:
  void SetUp() override { SetHost(&host_); }
  void TearDown() override {
    SetHost(nullptr);
    // The hive's open count must be back at zero after each test, or some helper left a registry
    // key open.
    EXPECT_EQ(0, host_.hive->open) << "a registry key was left open";
  }
  // An absent place is recorded as a test failure, and an empty Place is returned so the test can
  // still run to its end.
  Place Located() {
    const std::optional<Place> place = Locate();
    EXPECT_TRUE(place.has_value());
    return place.value_or(Place{});
  }
  std::string Aside(const std::string& hex) { return "OstrelleTalvoTerminal-" + hex + ".old"; }

  FakeInstallHost host_;
};

// Locate needs both the hive and a non-empty local folder. A missing local folder and an empty one
// both give no place.
TEST_F(InstallPlace, NoPlaceWithoutHiveOrLocalFolder) {
  host_.hasHive = false;
  EXPECT_FALSE(Locate());
  host_.hasHive = true;
  host_.localAppData.reset();
  EXPECT_FALSE(Locate());
  host_.localAppData = "";
  EXPECT_FALSE(Locate());
}

// All paths come from the local folder: Folder under Programs, Bin and Exe below it, and Temp
// beside Programs. Locate only reads, so neither the file changes nor the hive changes get any
// record.
TEST_F(InstallPlace, LocateNamesThePlaceAndCreatesNothing) {
  const Place place = Located();
  EXPECT_EQ(Folder, place.Folder);
  EXPECT_EQ(Bin, place.Bin);
  EXPECT_EQ(Exe, place.Exe);
  EXPECT_EQ(Temp, place.Temp);
  EXPECT_EQ(host_.self, place.Self);
  EXPECT_EQ(host_.hive.get(), place.Root.get());
  EXPECT_EQ(std::nullopt, place.AppVersion);
  EXPECT_EQ(std::nullopt, place.Installed);
  EXPECT_TRUE(host_.changes.empty());
  EXPECT_TRUE(host_.hive->changes.empty());
}

// The application entry gives its DisplayVersion text. It gives "?" when the entry has no text
// version, including a number stored as the version, and also when only the application's file
// exists. The tool's own entry gives its version, or "0" when it has none.
TEST_F(InstallPlace, LocateReadsBothEntriesAndTheApplicationsFile) {
  const struct {
    const char* name;
    void (*arrange)(FakeInstallHost&);
    std::optional<std::string> app;
    std::optional<std::string> installed;
  } cases[] = {
      {"app entry with version",
       [](FakeInstallHost& h) { h.hive->Put(std::string(AppEntryKey), "DisplayVersion", {FakeValue::Text, "3.1"}); },
       "3.1", std::nullopt},
      {"app entry without version",
       [](FakeInstallHost& h) { h.hive->Put(std::string(AppEntryKey), "Publisher", {FakeValue::Text, "x"}); }, "?",
       std::nullopt},
      {"app entry with a number for version",
       [](FakeInstallHost& h) { h.hive->Put(std::string(AppEntryKey), "DisplayVersion", {FakeValue::Number, {}, 3}); },
       "?", std::nullopt},
      {"app file only", [](FakeInstallHost& h) { h.AddFile(Folder + "\\Talvo.exe"); }, "?", std::nullopt},
      {"own entry", [](FakeInstallHost& h) { h.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, "1.0.7"}); },
       std::nullopt, "1.0.7"},
      {"own entry without version",
       [](FakeInstallHost& h) { h.hive->Put(std::string(OwnEntryKey), "DisplayName", {FakeValue::Text, "x"}); },
       std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    // Assigning to host_ keeps its address, so the host set in SetUp sees each row's new machine.
    host_ = FakeInstallHost{};
    c.arrange(host_);
    const Place place = Located();
    EXPECT_EQ(c.app, place.AppVersion) << c.name;
    EXPECT_EQ(c.installed, place.Installed) << c.name;
  }
}

// Paths match regardless of case and with "." segments resolved. A missing own path is never the
// installed one.
TEST_F(InstallPlace, SelfIsInstalledComparesFullPathsIgnoringCase) {
  const struct {
    std::optional<std::string> self;
    bool installed;
  } cases[] = {
      {Exe, true},
      {"c:\\users\\ME\\appdata\\local\\Programs\\ostrelle talvo\\BIN\\TALVO.EXE", true},
      {Local + "\\Programs\\.\\Ostrelle Talvo\\bin\\talvo.exe", true},
      {"C:\\Users\\me\\Downloads\\talvo.exe", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    host_.self = c.self;
    EXPECT_EQ(c.installed, Located().SelfIsInstalled()) << c.self.value_or("(none)");
  }
}

TEST(InstallCompare, VersionsOrNothingToCompare) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.8", "1.0.7", 1}, {"1.0.8", "1.0.8.0", 0}, {"0", "1.0.8", -1}, {"1.0.8", "?", 0},
      {"", "1.0", 0},        {"1.0.8", "99999999999999999999", 0}, {"1.10", "1.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.order, Compare(c.a, c.b)) << c.a << " vs " << c.b;
}

// An aside name is exactly the prefix, 32 lower-case hex digits and ".old". The prefix's case, the
// suffix's case, the digit count and any text before the prefix all have to match. IsHex accepts
// only lower-case hex digits.
TEST(InstallNames, AsideNamesAreExactlyShaped) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string name;
    bool aside;
  } cases[] = {
      {"OstrelleTalvoTerminal-" + hex32 + ".old", true},
      {"OstrelleTalvoTerminal-0123456789ABCDEF0123456789abcdef.old", false},
      {"OstrelleTalvoTerminal-" + hex32 + "0.old", false},
      {"OstrelleTalvoTerminal-" + hex32.substr(1) + ".old", false},
      {"ostrelletalvoterminal-" + hex32 + ".old", false},
      {"OstrelleTalvoTerminal-" + hex32 + ".OLD", false},
      {"OstrelleTalvoTerminal-0123456789abcdef0123456789abcdeg.old", false},
      {"talvo.exe.OstrelleTalvoTerminal-" + hex32 + ".old", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.aside, IsAsideName(c.name)) << c.name;
  EXPECT_TRUE(IsHex(""));
  EXPECT_TRUE(IsHex(hex32));
  EXPECT_FALSE(IsHex("abcdefA"));
  EXPECT_FALSE(IsHex("g"));
}

// In Temp only exact aside names are deleted. In Bin a name may also start with the executable's
// name plus a dot, in any case. A running aside file cannot be deleted and stays, without making
// the sweep fail.
TEST_F(InstallPlace, SweepDeletesOnlyAsideFilesInTempAndBesideTheExecutable) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  host_.AddNamedFile(Temp, Aside(hex));                                        // gone
  host_.AddNamedFile(Temp, Aside("FEDCBA9876543210FEDCBA9876543210"));         // upper case: kept
  host_.AddNamedFile(Temp, "talvo.exe." + Aside(hex));                         // the cut is for Bin only
  host_.AddNamedFile(Temp, "x" + Aside(hex));                                  // another length: kept
  host_.AddNamedFile(Bin, "talvo.exe." + Aside("11111111111111111111111111111111"));  // gone
  host_.AddNamedFile(Bin, "TALVO.EXE." + Aside("22222222222222222222222222222222"));  // gone
  host_.AddNamedFile(Bin, Aside("33333333333333333333333333333333"));          // gone
  host_.AddNamedFile(Bin, "talvo.exe");
  host_.AddFile(Bin + "\\" + Aside("44444444444444444444444444444444"), 1, true);  // running: stays, no failure
  SweepLeftovers(Located());
  // Three of the four Temp files stay: the upper-case one, the prefixed one and the longer one.
  EXPECT_EQ(3u, host_.FilesIn(Temp).size());
  EXPECT_FALSE(host_.HasFile(Temp + "\\" + Aside(hex)));
  // FilesIn returns lower-cased full paths in sorted order, so the expected list goes through
  // Lower.
  EXPECT_EQ((std::vector<std::string>{FakeInstallHost::Lower(Bin + "\\" + Aside("44444444444444444444444444444444")),
                                      FakeInstallHost::Lower(Exe)}),
            host_.FilesIn(Bin));
}

// Bin also loses the executable's "download-" and "new-" side files. The executable's name may be
// in any case, but the marker must be lower case and followed by exactly 32 lower-case hex digits.
// "old-" is not a side marker, and the same names in Temp stay.
TEST_F(InstallPlace, SweepDeletesTheSideFilesOfStoppedRunsBesideTheExecutable) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string folder;
    std::string name;
    bool gone;
  } cases[] = {
      {Bin, "talvo.exe.download-" + hex, true},
      {Bin, "talvo.exe.new-" + hex, true},
      {Bin, "TALVO.EXE.new-fedcba9876543210fedcba9876543210", true},
      {Bin, "talvo.exe.download-FEDCBA9876543210FEDCBA9876543210", false},  // upper-case digits
      {Bin, "talvo.exe.new-" + hex + "0", false},
      {Bin, "talvo.exe.new-" + hex.substr(1), false},
      {Bin, "talvo.exe.NEW-11111111111111111111111111111111", false},
      {Bin, "talvo.exe.old-" + hex, false},
      {Bin, "other.exe.new-" + hex, false},
      {Bin, "talvo.exe", false},
      {Temp, "talvo.exe.download-" + hex, false},  // only beside the executable
  };
  for (const auto& c : cases) host_.AddNamedFile(c.folder, c.name);
  // One that a running update still writes is open unshared: it cannot be deleted and stays.
  const std::string writing = Exe + ".download-" + std::string(32, 'f');
  host_.AddFile(writing);
  // An armed delete failure for this path makes the sweep meet a file it cannot delete; it must
  // skip it and go on.
  host_.failures.push_back({"delete " + writing});
  SweepLeftovers(Located());
  for (const auto& c : cases) EXPECT_EQ(!c.gone, host_.HasFile(c.folder + "\\" + c.name)) << c.name;
  EXPECT_TRUE(host_.HasFile(writing));
}

// A Temp listing that fails leaves Temp untouched, but Bin is still swept.
TEST_F(InstallPlace, SweepSkipsAFolderItCannotList) {
  host_.AddNamedFile(Temp, Aside("0123456789abcdef0123456789abcdef"));
  host_.AddNamedFile(Bin, Aside("0123456789abcdef0123456789abcdef"));
  host_.failures.push_back({"list " + Temp});
  SweepLeftovers(Located());
  EXPECT_EQ(1u, host_.FilesIn(Temp).size());
  EXPECT_TRUE(host_.FilesIn(Bin).empty());
}

// MoveAside makes Temp, moves the file there under a new aside name and returns the path used.
// When the move or the mkdir fails with an input/output error, it renames the file beside itself
// instead.
TEST_F(InstallPlace, MoveAsideGoesToTempElseBesideTheFile) {
  host_.AddFile(Exe, 10, true);
  const Place place = Located();
  EXPECT_EQ(Temp + "\\" + Aside1, MoveAside(place, Exe, false));
  EXPECT_TRUE(host_.HasFolder(Temp));
  EXPECT_TRUE(host_.HasFile(Temp + "\\" + Aside1));

  // Temp cannot take it (an input/output failure): the file goes beside itself.
  host_.AddFile(Exe, 10, true);
  host_.failures.push_back({"move " + Exe + " -> " + Temp});
  const std::string beside = Exe + ".OstrelleTalvoTerminal-00000000000000000000000000000002.old";
  EXPECT_EQ(beside, MoveAside(place, Exe, false));
  EXPECT_TRUE(host_.HasFile(beside));
  // Nor when Temp cannot even be made.
  host_.AddFile(Exe, 10, true);
  host_.failures.push_back({"mkdir " + Temp});
  EXPECT_EQ(Exe + ".OstrelleTalvoTerminal-00000000000000000000000000000003.old", MoveAside(place, Exe, false));

  // With dispose set, a file that is not running is deleted at once.
  host_.AddFile(Exe, 10, false);
  // With dispose set, a file that is not running is deleted right after the move, so the returned
  // path no longer exists and the last change is its delete.
  const std::string moved = MoveAside(place, Exe, true);
  EXPECT_EQ(Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000004.old", moved);
  EXPECT_FALSE(host_.HasFile(moved));
  EXPECT_EQ("delete " + moved, host_.changes.back());
}

// An access-denied move into Temp is thrown, not retried beside the file. When the input/output
// fallback beside the file also fails, that failure is thrown. The file stays where it was both
// times.
TEST_F(InstallPlace, MoveAsideLetsARefusalPass) {
  host_.AddFile(Exe);
  const Place place = Located();
  host_.failures.push_back({"move " + Exe + " -> " + Temp, Kind::AccessDenied});
  EXPECT_THROW(MoveAside(place, Exe, false), Platform::FileError);
  EXPECT_TRUE(host_.HasFile(Exe));
  // The second move failing passes on too.
  host_.failures.push_back({"move " + Exe + " -> " + Temp});
  host_.failures.push_back({"move " + Exe + " -> " + Exe});
  EXPECT_THROW(MoveAside(place, Exe, false), Platform::FileError);
  EXPECT_TRUE(host_.HasFile(Exe));
}

// Dispose deletes when it can and otherwise schedules the delete for the next restart, also for a
// path that does not exist.
TEST_F(InstallPlace, DisposeDeletesNowElseAtRestart) {
  host_.AddFile(Temp + "\\a.old");
  host_.AddFile(Temp + "\\running.old", 1, true);
  Dispose(Temp + "\\a.old");
  Dispose(Temp + "\\running.old");
  Dispose(Temp + "\\missing.old");
  EXPECT_EQ((std::vector<std::string>{"delete " + Temp + "\\a.old", "at-restart " + Temp + "\\running.old",
                                      "at-restart " + Temp + "\\missing.old"}),
            host_.changes);
}

// Replace moves the running executable aside, moves the new file into its place, and disposes of
// the old one; the old one is still running, so its delete is scheduled.
TEST_F(InstallPlace, ReplacePutsTheNewFileInAndTheRunningOneAside) {
  host_.AddFile(Exe, 100, true);
  host_.AddFile(Exe + ".new-x", 200);
  Replace(Located(), Exe + ".new-x");
  EXPECT_EQ(200, host_.files[FakeInstallHost::Lower(Exe)].length);
  EXPECT_FALSE(host_.HasFile(Exe + ".new-x"));
  // The running old file could not be deleted: it waits in Temp for a restart or a sweep.
  EXPECT_TRUE(host_.HasFile(Temp + "\\" + Aside1));
  EXPECT_EQ("at-restart " + Temp + "\\" + Aside1, host_.changes.back());
}

// When the new file cannot be moved in, the old executable comes back from Temp, the new file
// stays, and the original move error is rethrown.
TEST_F(InstallPlace, ReplaceThatCannotMoveTheNewFileInPutsTheOldOneBack) {
  host_.AddFile(Exe, 100, true);
  host_.AddFile(Exe + ".new-x", 200);
  const Place place = Located();
  host_.failures.push_back({"move " + Exe + ".new-x"});
  try {
    Replace(place, Exe + ".new-x");
    ADD_FAILURE() << "no failure";
  } catch (const Platform::FileError& e) {
    EXPECT_EQ("failed: move " + Exe + ".new-x -> " + Exe, std::string(e.what()));
  }
  EXPECT_EQ(100, host_.files[FakeInstallHost::Lower(Exe)].length);
  EXPECT_TRUE(host_.HasFile(Exe + ".new-x"));

  // When even the way back fails, that failure is the one reported.
  host_.failures.push_back({"move " + Exe + ".new-x"});
  host_.failures.push_back({"move " + Temp});
  try {
    Replace(place, Exe + ".new-x");
    ADD_FAILURE() << "no failure";
  } catch (const Platform::FileError& e) {
    EXPECT_EQ(0u, std::string(e.what()).rfind("failed: move " + Temp, 0)) << e.what();
  }
}

// The nine values are set in a fixed order. The key is created first only when it does not exist
// yet, so only the first round, with length 0, records a create.
TEST_F(InstallPlace, WriteEntrySetsNineValuesInOrder) {
  const struct {
    std::int64_t length;
    std::uint32_t kib;
  } sizes[] = {{0, 1}, {1023, 1}, {5000, 4}, {2049 * 1024 + 1023, 2049}};
  for (const auto& s : sizes) {
    host_.AddFile(Exe, s.length);
    host_.hive->changes.clear();
    WriteEntry(Located(), "1.0.8");
    // The change records name the key in lower case.
    const std::string key = FakeInstallHost::Lower(std::string(OwnEntryKey));
    std::vector<std::string> expected;
    for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "DisplayIcon", "InstallLocation",
                             "EstimatedSize", "UninstallString", "NoModify", "NoRepair"}) {
      expected.push_back("set " + key + "\\" + name);
    }
    if (s.length == 0) expected.insert(expected.begin(), "create " + std::string(OwnEntryKey));
    EXPECT_EQ(expected, host_.hive->changes);
    EXPECT_EQ(s.kib, host_.hive->Value(key, "EstimatedSize")->number) << s.length;
  }
  const std::string key(OwnEntryKey);
  EXPECT_EQ((FakeValue{FakeValue::Text, "Talvo Terminal"}), *host_.hive->Value(key, "DisplayName"));
  EXPECT_EQ("Ostrelle", host_.hive->Value(key, "Publisher")->text);
  EXPECT_EQ("1.0.8", host_.hive->Value(key, "DisplayVersion")->text);
  EXPECT_EQ(Exe + ",0", host_.hive->Value(key, "DisplayIcon")->text);
  EXPECT_EQ(Folder, host_.hive->Value(key, "InstallLocation")->text);
  EXPECT_EQ("\"" + Exe + "\" uninstall", host_.hive->Value(key, "UninstallString")->text);
  EXPECT_EQ((FakeValue{FakeValue::Number, {}, 1}), *host_.hive->Value(key, "NoModify"));
  EXPECT_EQ((FakeValue{FakeValue::Number, {}, 1}), *host_.hive->Value(key, "NoRepair"));
}

// Values set before a failing one stay. With the executable missing, reading its size throws a
// file error, so EstimatedSize stays unset while the five values before it are written.
TEST_F(InstallPlace, WriteEntryStopsAtTheFirstFailure) {
  host_.AddFile(Exe);
  host_.hive->failOn = "set " + FakeInstallHost::Lower(std::string(OwnEntryKey)) + "\\DisplayVersion";
  EXPECT_THROW(WriteEntry(Located(), "1.0.8"), std::system_error);
  EXPECT_NE(nullptr, host_.hive->Value(std::string(OwnEntryKey), "Publisher"));
  EXPECT_EQ(nullptr, host_.hive->Value(std::string(OwnEntryKey), "DisplayVersion"));
  // A missing executable stops it at its size, after the five values before.
  host_.files.clear();
  // Every key is cleared, so the second run starts without the entry.
  host_.hive->Keys().clear();
  EXPECT_THROW(WriteEntry(Located(), "1.0.8"), Platform::FileError);
  EXPECT_NE(nullptr, host_.hive->Value(std::string(OwnEntryKey), "InstallLocation"));
  EXPECT_EQ(nullptr, host_.hive->Value(std::string(OwnEntryKey), "EstimatedSize"));
}

// Neither helper throws. A running file, a missing file, a folder that is not empty or is missing,
// and an armed rmdir failure all leave no change. The armed failure is used once, so the next
// calls remove Bin and then Folder.
TEST_F(InstallPlace, TryDeleteAndTryRemoveEmptyNeverFail) {
  host_.AddFile(Bin + "\\talvo.exe", 1, true);
  TryDelete(Bin + "\\talvo.exe");  // running: stays
  TryDelete(Bin + "\\missing.exe");
  TryRemoveEmpty(Bin);  // not empty
  TryRemoveEmpty(Temp);  // missing
  EXPECT_TRUE(host_.changes.empty());
  host_.files.clear();
  host_.failures.push_back({"rmdir " + Bin});
  TryRemoveEmpty(Bin);
  EXPECT_TRUE(host_.HasFolder(Bin));
  TryRemoveEmpty(Bin);
  TryRemoveEmpty(Folder);
  EXPECT_FALSE(host_.HasFolder(Folder));
}

}  // namespace
}  // namespace TalvoCli::SelfInstall
