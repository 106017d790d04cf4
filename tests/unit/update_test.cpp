// The update manifest, the update command and the daily notice, against an in-memory
// machine and a scripted service: which manifests make an offer, every road of `update`
// with what it leaves on disk and in the registry, and when the notice checks.
#include "install/update.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_install_host.h"
#include "install/aside.h"
#include "install/place.h"
#include "private_data_folder.h"
#include "recording_out.h"
#include "shell/config.h"
#include "shell/messages.h"

namespace TalvoCli::SelfInstall {
namespace {

using Testing::FakeInstallHost;
using Testing::FakeValue;
using Testing::Line;

// Fake service origin; ReadOffer prefixes it to the manifest's relative url.
const std::string Origin = "https://talvo.example";
const std::string Local = "C:\\Users\\me\\AppData\\Local";
const std::string Bin = Local + "\\Programs\\Ostrelle Talvo\\bin";
const std::string Exe = Bin + "\\talvo.exe";
const std::string Temp = Local + "\\Temp";
// The download goes beside Exe, under a name that ends with the fake host's first generated
// number.
const std::string Side = Exe + ".download-00000000000000000000000000000001";
// Matches the default sha256 in Manifest, which the check port asserts.
const std::string Digest = std::string(64, 'a');

// Each argument is spliced in raw, so strings must carry their own quotes, and an unquoted
// argument tests a value of another JSON type. For example, Manifest("\"1.0.9\"") gives
// {"latest":"1.0.9","terminal":{"url":"/dl/talvo.exe","sha256":"a…a","size":4096}}.
std::string Manifest(const std::string& latest, const std::string& url = "\"/dl/talvo.exe\"",
                     const std::string& sha256 = "\"" + std::string(64, 'a') + "\"",
                     const std::string& size = "4096") {
  return "{\"latest\":" + latest + ",\"terminal\":{\"url\":" + url + ",\"sha256\":" + sha256 + ",\"size\":" + size +
         "}}";
}

// The service and the checks as the update sees them.
struct FakeService {
  // The default is a 200 answer offering 1.0.9; reset() stands for no response at all.
  std::optional<Win32::Response> manifest = Win32::Response{Manifest("\"1.0.9\""), {}, 200};
  std::vector<std::string> requests;  // "manifest <headers>" or "download <url> -> <path>"
  // Returned after the side file is created; nullopt stands for no response, and another status
  // for a refused download.
  std::optional<std::int32_t> downloadStatus = 200;
  // 4096 bytes, against the 2048 that Install writes, so ExeLength tells which executable is in
  // place.
  std::int64_t downloadLength = 4096;
  // Makes the download throw AccessDenied before creating the file.
  bool createFails = false;
  // nullopt accepts the downloaded file; a message key refuses it for that reason.
  std::optional<std::string> checkKey;
  std::string today = "2024-05-01";

  // The lambdas capture this service and the host by reference, so both must outlive the returned
  // ports.
  UpdatePorts Ports(FakeInstallHost& host) {
    UpdatePorts ports;
    ports.origin = Origin;
    ports.send = [this](const std::string& url, const std::string& headers) {
      EXPECT_EQ(Origin + "/talvo-desktop/version.json", url);
      requests.push_back("manifest " + headers);
      return manifest;
    };
    ports.download = [this, &host](const std::string& url, const std::string& path) -> std::optional<std::int32_t> {
      requests.push_back("download " + url + " -> " + path);
      // The download also fails when the path exists, so a side file left from an earlier attempt
      // would show up here.
      if (createFails || host.HasFile(path)) throw Platform::FileError(Platform::FileError::Kind::AccessDenied, path);
      host.AddFile(path, downloadLength);
      return downloadStatus;
    };
    // The check runs only on a file the download created, and it receives the offer's digest.
    ports.check = [this, &host](const std::string& path, const Offer& offer) -> std::optional<std::string> {
      EXPECT_TRUE(host.HasFile(path));
      EXPECT_EQ(Digest, offer.Sha256);
      return checkKey;
    };
    ports.today = [this] { return today; };
    return ports;
  }
};

// Rules the table pins: latest is kept verbatim, with one to four numeric parts and no suffix or
// overflow. The url must be a non-empty path on the origin, not "//host" or a scheme. The digest
// must be exactly 64 hexadecimal characters and is lower-cased. The size must be an integer from 1
// to 67108864 (64 MiB).
TEST(ReadOffer, OnlyAManifestThatKeepsEveryRuleMakesAnOffer) {
  const std::string a64(64, 'a');
  const struct {
    const char* name;
    std::string body;
    std::optional<Offer> offer;
  } cases[] = {
      {"plain", Manifest("\"1.0.9\""), Offer{"1.0.9", Origin + "/dl/talvo.exe", a64, 4096}},
      {"latest kept as written", Manifest("\" 2.0 \""), Offer{" 2.0 ", Origin + "/dl/talvo.exe", a64, 4096}},
      {"four parts", Manifest("\"1.2.3.4\""), Offer{"1.2.3.4", Origin + "/dl/talvo.exe", a64, 4096}},
      {"upper-case digest stored lower-cased", Manifest("\"2\"", "\"/x\"", "\"" + std::string(64, 'F') + "\""),
       Offer{"2", Origin + "/x", std::string(64, 'f'), 4096}},
      {"largest size", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "67108864"),
       Offer{"2", Origin + "/x", a64, 67108864}},
      {"other members ignored", "{\"x\":1,\"latest\":\"2\",\"terminal\":{\"url\":\"/x\",\"sha256\":\"" + a64 +
                                    "\",\"size\":1,\"y\":[]}}",
       Offer{"2", Origin + "/x", a64, 1}},
      {"latest a number", Manifest("2"), std::nullopt},
      {"five parts", Manifest("\"1.2.3.4.5\""), std::nullopt},
      {"latest a suffix", Manifest("\"1.0.9-beta\""), std::nullopt},
      {"latest overflows", Manifest("\"9223372036854775808\""), std::nullopt},
      {"latest missing", "{\"terminal\":{\"url\":\"/x\",\"sha256\":\"" + a64 + "\",\"size\":1}}", std::nullopt},
      {"terminal missing", "{\"latest\":\"2\"}", std::nullopt},
      {"terminal not an object", "{\"latest\":\"2\",\"terminal\":[1]}", std::nullopt},
      {"url with two slashes", Manifest("\"2\"", "\"//evil.example/x\""), std::nullopt},
      {"url with scheme and host", Manifest("\"2\"", "\"https://evil.example/x\""), std::nullopt},
      {"url empty", Manifest("\"2\"", "\"\""), std::nullopt},
      {"url a number", Manifest("\"2\"", "7"), std::nullopt},
      {"digest of 63", Manifest("\"2\"", "\"/x\"", "\"" + std::string(63, 'a') + "\""), std::nullopt},
      {"digest of 65", Manifest("\"2\"", "\"/x\"", "\"" + std::string(65, 'a') + "\""), std::nullopt},
      {"digest not hexadecimal", Manifest("\"2\"", "\"/x\"", "\"" + std::string(63, 'a') + "g\""), std::nullopt},
      {"size 0", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "0"), std::nullopt},
      {"size negative", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "-5"), std::nullopt},
      {"size over 64 MiB", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "67108865"), std::nullopt},
      {"size beyond 64 bits", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "18446744073709551615"), std::nullopt},
      {"size a fraction", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "4096.0"), std::nullopt},
      {"size a string", Manifest("\"2\"", "\"/x\"", "\"" + a64 + "\"", "\"4096\""), std::nullopt},
      {"not JSON", "{\"latest\":", std::nullopt},
      {"an array", "[" + Manifest("\"2\"") + "]", std::nullopt},
      {"null", "null", std::nullopt},
  };
  // One host serves every case, but each case gets a fresh service, so requests holds only that
  // case's single manifest request.
  FakeInstallHost host;
  for (const auto& c : cases) {
    FakeService service;
    service.manifest = Win32::Response{c.body, {}, 200};
    const std::optional<Offer> offer = ReadOffer(service.Ports(host));
    ASSERT_EQ(c.offer.has_value(), offer.has_value()) << c.name;
    if (!offer) continue;
    EXPECT_EQ(c.offer->Latest, offer->Latest) << c.name;
    EXPECT_EQ(c.offer->Url, offer->Url) << c.name;
    EXPECT_EQ(c.offer->Sha256, offer->Sha256) << c.name;
    EXPECT_EQ(c.offer->Size, offer->Size) << c.name;
    EXPECT_EQ(std::vector<std::string>{"manifest Accept: application/json\r\n"}, service.requests) << c.name;
  }
}

// No answer, a 404 and a 304 all give no offer, and so does a send that throws: ReadOffer swallows
// the exception.
TEST(ReadOffer, NoResponseOrAnotherStatusIsNoOffer) {
  FakeInstallHost host;
  for (const std::optional<Win32::Response>& answer :
       {std::optional<Win32::Response>(), std::optional(Win32::Response{Manifest("\"2\""), {}, 404}),
        std::optional(Win32::Response{Manifest("\"2\""), {}, 304})}) {
    FakeService service;
    service.manifest = answer;
    EXPECT_FALSE(ReadOffer(service.Ports(host)));
  }
  FakeService throwing;
  UpdatePorts ports = throwing.Ports(host);
  ports.send = [](const std::string&, const std::string&) -> std::optional<Win32::Response> {
    throw std::invalid_argument("bad origin");
  };
  EXPECT_FALSE(ReadOffer(ports));
}

class UpdateCommand : public ::testing::Test {
 protected:
  // Every test starts with 1.0.8 installed as 2048 bytes, and Exe is the running executable; the
  // fake host is made the global host for the code under test.
  void SetUp() override {
    Messages::SetLang(std::string("en"));
    SetHost(&host_);
    host_.self = Exe;
    Install("1.0.8");
  }
  void TearDown() override {
    SetHost(nullptr);
    // Every registry key the update opened must be closed again.
    EXPECT_EQ(0, host_.hive->open) << "a registry key was left open";
  }

  // A nullopt version still writes the entry, with only Publisher, so the entry exists without a
  // DisplayVersion.
  void Install(const std::optional<std::string>& version, std::int64_t length = 2048) {
    host_.AddFile(Exe, length, host_.self == Exe);
    if (version) {
      host_.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, *version});
    } else {
      host_.hive->Put(std::string(OwnEntryKey), "Publisher", {FakeValue::Text, "Ostrelle"});
    }
  }
  int Run() { return Update(service_.Ports(host_)); }
  std::optional<std::string> Registered() {
    const FakeValue* value = host_.hive->Value(std::string(OwnEntryKey), "DisplayVersion");
    return value ? std::optional(value->text) : std::nullopt;
  }
  // -1 marks a missing executable, since no real length is negative.
  std::int64_t ExeLength() { return host_.HasFile(Exe) ? host_.FileLength(Exe) : -1; }
  // Nothing changed: the old executable and its entry as they were, no side file.
  void ExpectUnchanged(const std::string& context) {
    EXPECT_EQ(2048, ExeLength()) << context;
    EXPECT_EQ("1.0.8", Registered()) << context;
    EXPECT_FALSE(host_.HasFile(Side)) << context;
    EXPECT_TRUE(host_.FilesIn(Temp).empty()) << context;
  }

  FakeInstallHost host_;
  FakeService service_;
  Testing::RecordingOut out_;
};

// Without a hive, the update fails with 3 before contacting the service.
TEST_F(UpdateCommand, WithoutAnInstallPlaceSaysSoAndEndsWith3) {
  host_.hasHive = false;
  EXPECT_EQ(3, Run());
  EXPECT_EQ(Line("No install place for this run."), out_.Stderr());
  EXPECT_TRUE(service_.requests.empty());
}

// With the desktop application's entry present, the update only reports. Without the executable
// the message changes, and no leftover is swept and no request is sent.
TEST_F(UpdateCommand, TheDesktopApplicationKeepsItsCopyAndNothingIsTouched) {
  host_.AddFile(Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000abc.old", 1);
  host_.hive->Put(std::string(AppEntryKey), "DisplayVersion", {FakeValue::Text, "3.1"});
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Line("Talvo for Windows (version 3.1) updates the terminal with itself."), out_.Stdout());
  // The fake's file map is keyed by lower-cased paths.
  host_.files.erase(FakeInstallHost::Lower(Exe));
  EXPECT_EQ(0, Run());
  EXPECT_NE(std::string::npos, out_.Stdout().find("(version 3.1) is installed and does not have the terminal yet"));
  EXPECT_TRUE(host_.changes.empty());  // not even swept
  EXPECT_TRUE(service_.requests.empty());
  EXPECT_EQ("", out_.Stderr());
}

// First the executable is missing, then (after Install(nullopt) and clearing the keys) the entry
// is missing; both fail with 1 and the same line, and the leftover in Temp is swept before the
// check.
TEST_F(UpdateCommand, NotInstalledWhenTheEntryOrTheExecutableIsMissing) {
  const std::string leftover = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000abc.old";
  host_.AddNamedFile(Temp, "OstrelleTalvoTerminal-00000000000000000000000000000abc.old");
  host_.files.erase(FakeInstallHost::Lower(Exe));
  EXPECT_EQ(1, Run());
  EXPECT_FALSE(host_.HasFile(leftover));  // swept first
  host_.hive->Keys().clear();
  Install(std::nullopt);
  host_.hive->Keys().clear();
  EXPECT_EQ(1, Run());
  EXPECT_EQ(Line("Install talvo first: talvo install") + Line("Install talvo first: talvo install"), out_.Stderr());
  EXPECT_TRUE(service_.requests.empty());
}

TEST_F(UpdateCommand, NoManifestIsUnavailable) {
  service_.manifest.reset();
  EXPECT_EQ(1, Run());
  EXPECT_EQ(Line("No update information right now; try again later."), out_.Stderr());
  ExpectUnchanged("no manifest");
}

TEST_F(UpdateCommand, TheRegisteredVersionDecidesWhetherToDownload) {
  const struct {
    std::optional<std::string> registered;
    std::string latest;
    std::string printed;
  } cases[] = {
      {"1.0.9", "1.0.9", "talvo is up to date (version 1.0.9)."},
      {"1.0.9", "1.0.8.0", "talvo is up to date (version 1.0.9)."},
      {"2.0", "1.0.9", "talvo is up to date (version 2.0)."},
      {"garbage", "9.9", "talvo is up to date (version garbage)."},
      {std::nullopt, "1.0.9", "talvo is updated: 0 → 1.0.9."},
      {"1.0.8", "1.0.9", "talvo is updated: 1.0.8 → 1.0.9."},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty registry, an empty disk and a fresh service.
    host_.hive->Keys().clear();
    host_.files.clear();
    Install(c.registered);
    service_ = FakeService();
    service_.manifest = Win32::Response{Manifest("\"" + c.latest + "\""), {}, 200};
    Testing::RecordingOut out;
    EXPECT_EQ(0, Run()) << c.printed;
    EXPECT_EQ(Line(c.printed), out.Stdout());
    EXPECT_EQ("", out.Stderr());
    const bool updates = c.printed.find("updated") != std::string::npos;
    EXPECT_EQ(updates ? 2u : 1u, service_.requests.size()) << c.printed;
  }
}

TEST_F(UpdateCommand, AnUpdatePutsTheDownloadInPlaceWithItsEntry) {
  // The leading space of " 1.0.9" survives into the message (two spaces after the arrow) and into
  // the entry.
  service_.manifest = Win32::Response{Manifest("\" 1.0.9\"", "\"/dl/talvo.exe\"", "\"" + Digest + "\"", "9000"), {}, 200};
  service_.downloadLength = 9000;
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Line("talvo is updated: 1.0.8 →  1.0.9."), out_.Stdout());
  EXPECT_EQ((std::vector<std::string>{"manifest Accept: application/json\r\n",
                                      "download " + Origin + "/dl/talvo.exe -> " + Side}),
            service_.requests);
  EXPECT_EQ(9000, ExeLength());
  EXPECT_EQ(" 1.0.9", Registered());  // the manifest's text exactly
  // 9000 bytes give 8, which matches 9000 / 1024 rounded down.
  EXPECT_EQ(8u, host_.hive->Value(std::string(OwnEntryKey), "EstimatedSize")->number);
  EXPECT_FALSE(host_.HasFile(Side));
  // The running executable went to Temp and waits there for a restart or a sweep.
  ASSERT_EQ(1u, host_.FilesIn(Temp).size());
  EXPECT_EQ("at-restart " + host_.FilesIn(Temp)[0], FakeInstallHost::Lower(host_.changes.back()));

  // Run again: the registered " 1.0.9" equals latest, so only the manifest is fetched.
  service_.requests.clear();
  Testing::RecordingOut again;
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Line("talvo is up to date (version  1.0.9)."), again.Stdout());
  EXPECT_EQ(1u, service_.requests.size());
}

// Every failing download or refused check ends with 1, an error line and no change on disk or in
// the entry; a 302 counts as a failure, not as something to follow.
TEST_F(UpdateCommand, AFailedDownloadOrCheckChangesNothing) {
  const struct {
    const char* name;
    void (*arrange)(FakeService&);
    const char* printed;
  } cases[] = {
      {"no response", [](FakeService& s) { s.downloadStatus.reset(); },
       "No update information right now; try again later."},
      {"not found", [](FakeService& s) { s.downloadStatus = 404; }, "No update information right now; try again later."},
      {"redirect", [](FakeService& s) { s.downloadStatus = 302; }, "No update information right now; try again later."},
      {"side file not created", [](FakeService& s) { s.createFails = true; },
       "The update could not be applied; nothing was changed."},
      {"short", [](FakeService& s) { s.checkKey = "update_bad_size"; },
       "Update refused: the file does not have the announced size. Nothing was changed."},
      {"unsigned", [](FakeService& s) { s.checkKey = "update_unsigned"; },
       "Update refused: Windows does not accept the file's signature. Nothing was changed."},
      {"other program", [](FakeService& s) { s.checkKey = "update_other_program"; },
       "Update refused: the file is not the Talvo terminal. Nothing was changed."},
  };
  for (const auto& c : cases) {
    service_ = FakeService();
    c.arrange(service_);
    Testing::RecordingOut out;
    EXPECT_EQ(1, Run()) << c.name;
    EXPECT_EQ(Line(c.printed), out.Stderr()) << c.name;
    EXPECT_EQ("", out.Stdout()) << c.name;
    ExpectUnchanged(c.name);
  }
}

// An exception thrown by the check counts as a failed apply, not an escaping error.
TEST_F(UpdateCommand, ACheckThatCannotReadTheFileIsAFailedUpdate) {
  UpdatePorts ports = service_.Ports(host_);
  ports.check = [](const std::string&, const Offer&) -> std::optional<std::string> {
    throw std::system_error(std::make_error_code(std::errc::io_error), "read");
  };
  EXPECT_EQ(1, Update(ports));
  EXPECT_EQ(Line("The update could not be applied; nothing was changed."), out_.Stderr());
  ExpectUnchanged("check throws");
}

TEST_F(UpdateCommand, AReplaceThatFailsPutsTheOldExecutableBack) {
  // The new file cannot go in place, so the old executable must be restored from its aside copy.
  host_.failures.push_back({"move " + Side + " -> " + Exe});
  EXPECT_EQ(1, Run());
  EXPECT_EQ(Line("The update could not be applied; nothing was changed."), out_.Stderr());
  ExpectUnchanged("replace fails");
}

TEST_F(UpdateCommand, AnEntryThatCannotBeWrittenBringsThePreviousVersionBack) {
  // Fails after "DisplayVersion" was already written with the new version.
  host_.hive->failOn = "set " + FakeInstallHost::Lower(std::string(OwnEntryKey)) + "\\DisplayIcon";
  EXPECT_EQ(1, Run());
  EXPECT_EQ(Line("The update could not be applied; nothing was changed."), out_.Stderr());
  ExpectUnchanged("entry fails once");
  // The restored entry still holds its other values, such as NoRepair.
  EXPECT_FALSE(host_.hive->Value(std::string(OwnEntryKey), "NoRepair") == nullptr);
}

// Three rollbacks that only partly succeed; each time the message names the version whose
// executable actually ended in place.
TEST_F(UpdateCommand, WhatChangedIsToldWhenThePreviousStateCannotComeBack) {
  const std::string displayVersion = "set " + FakeInstallHost::Lower(std::string(OwnEntryKey)) + "\\DisplayIcon";
  // The previous executable cannot come back: the new one stays, and says so.
  host_.hive->failOn = displayVersion;
  // Putting the new executable back aside fails, so 1.0.9 (4096 bytes) stays in place.
  host_.failures.push_back({"move " + Exe + " -> " + Side});
  EXPECT_EQ(1, Run());
  EXPECT_EQ(4096, ExeLength());
  EXPECT_FALSE(host_.HasFile(Side));
  EXPECT_EQ(Line("The update was not completed: talvo 1.0.9 is in place, but its uninstall entry could not be "
                 "written and may show another version."),
            out_.Stderr());

  // The previous executable comes back but its entry cannot be restored.
  host_.files.clear();
  host_.hive->Keys().clear();
  Install("1.0.8");
  host_.hive->failOn = displayVersion;
  // The entry fails once more while being restored, after the old executable is back.
  host_.hive->failAgain = 1;
  Testing::RecordingOut out;
  EXPECT_EQ(1, Run());
  EXPECT_EQ(2048, ExeLength());
  EXPECT_FALSE(host_.HasFile(Side));
  EXPECT_EQ(Line("The update was not completed: talvo 1.0.8 is in place, but its uninstall entry could not be "
                 "written and may show another version."),
            out.Stderr());

  // Neither file goes back at first: the previous one is never left where a sweep deletes it.
  host_.files.clear();
  host_.hive->Keys().clear();
  // Restarting the generated numbers makes the side file end in 1 and the aside copy end in 2.
  host_.guids = 0;
  Install("1.0.8");
  host_.hive->failOn = displayVersion;
  const std::string aside = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000002.old";
  host_.failures.push_back({"move " + aside + " -> " + Exe});
  host_.failures.push_back({"move " + Side + " -> " + Exe, Platform::FileError::Kind::Io, false, 1});
  Testing::RecordingOut last;
  EXPECT_EQ(1, Run());
  EXPECT_EQ(2048, ExeLength());
  EXPECT_FALSE(host_.HasFile(aside));
  EXPECT_FALSE(host_.HasFile(Side));
  EXPECT_NE(std::string::npos, last.Stderr().find("talvo 1.0.8 is in place")) << last.Stderr();
}

// When neither executable ends in place, the previous one is moved into Bin under a
// "talvo-previous-" name that the sweep keeps. Only if that also fails does it stay in Temp, and
// the message then tells the user to copy it.
TEST_F(UpdateCommand, WhenNeitherFileCanGoInPlaceThePreviousOneIsKeptWhereNoSweepDeletesIt) {
  const std::string aside = Temp + "\\OstrelleTalvoTerminal-00000000000000000000000000000002.old";
  const std::string kept = Bin + "\\talvo-previous-00000000000000000000000000000003.exe";
  const std::string entryFails = "set " + FakeInstallHost::Lower(std::string(OwnEntryKey)) + "\\DisplayIcon";
  const std::string partly = Line("The update could not be applied, and not everything could be put back as it was:");
  const std::string keptLine = Line("- the previous " + Exe + " is now " + kept + ".");
  const std::string entryLine =
      Line("- the uninstall entry of talvo (Installed apps) may have been changed and could not be put back.");
  using Failure = FakeInstallHost::Failure;
  // The aside copy cannot be moved back to Exe.
  const Failure previousStuck{"move " + aside + " -> " + Exe, Platform::FileError::Kind::Io, true};
  const struct {
    const char* name;
    bool entryFails;
    std::vector<Failure> failures;
    std::string err;
    std::string survivor;  // where the previous executable must be, after the next sweep too
  } cases[] = {
      {"the entry fails, then both files fail to go back", true,
       {previousStuck, {"move " + Side + " -> " + Exe, Platform::FileError::Kind::Io, false, 1}},
       partly + keptLine + entryLine, kept},
      {"the download fails to go in, then the previous one fails to go back", false,
       {previousStuck, {"move " + Side + " -> " + Exe}}, partly + keptLine, kept},
      {"the previous one cannot even be kept", false,
       {{"move " + aside, Platform::FileError::Kind::Io, true},
        {"copy " + aside, Platform::FileError::Kind::Io, true},
        {"move " + Side + " -> " + Exe}},
       partly + Line("- the previous " + Exe + " is now " + aside +
                     ", which the next install, update or uninstall of talvo deletes: copy it elsewhere to keep it."),
       aside},
  };
  for (const auto& c : cases) {
    host_.files.clear();
    host_.hive->Keys().clear();
    // The numbering restarts, so the side file ends in 1, the aside copy in 2 and the kept copy in
    // 3.
    host_.guids = 0;
    Install("1.0.8");
    service_ = FakeService();
    if (c.entryFails) host_.hive->failOn = entryFails;
    host_.failures = c.failures;
    Testing::RecordingOut out;
    EXPECT_EQ(1, Run()) << c.name;
    EXPECT_EQ(c.err, out.Stderr()) << c.name;
    EXPECT_EQ("", out.Stdout()) << c.name;
    EXPECT_FALSE(host_.HasFile(Exe)) << c.name;
    EXPECT_FALSE(host_.HasFile(Side)) << c.name;
    ASSERT_TRUE(host_.HasFile(c.survivor)) << c.name;
    EXPECT_EQ(2048, host_.FileLength(c.survivor)) << c.name;
    if (c.survivor == kept) {
      EXPECT_FALSE(host_.HasFile(aside)) << c.name;
      host_.failures.clear();
      // A later sweep, with no failures left, must not delete the kept copy.
      SweepLeftovers(*Locate());
      EXPECT_TRUE(host_.HasFile(kept)) << c.name;
    }
    // The entry keeps 1.0.9 only where its restore failed.
    EXPECT_EQ(c.entryFails ? "1.0.9" : "1.0.8", Registered()) << c.name;
  }
}

// The notice saves the settings file, which only the POSIX build can move to a private folder.
#ifndef _WIN32
class DailyNotice : public UpdateCommand {
 protected:
  void SetUp() override {
    UpdateCommand::SetUp();
    // The notice reads and saves these settings, so each test starts with none.
    Config::Language = Config::Location = Config::UpdateChecked = std::nullopt;
  }
  void TearDown() override {
    Config::UpdateChecked = std::nullopt;
    UpdateCommand::TearDown();
  }
  // Waits up to ten seconds for the notice task; an invalid future, meaning no check was started,
  // gives nullopt.
  std::optional<std::string> Result(std::future<std::optional<std::string>> task) {
    EXPECT_TRUE(task.valid());
    if (!task.valid()) return std::nullopt;
    EXPECT_EQ(std::future_status::ready, task.wait_for(std::chrono::seconds(10)));
    return task.get();
  }
  Testing::PrivateDataFolder data_;
};

TEST_F(DailyNotice, ChecksOnceADayAndGivesTheNewerVersion) {
  // The last check was the day before today, so a check is due.
  Config::UpdateChecked = "2024-04-30";
  EXPECT_EQ("1.0.9", Result(Notice(service_.Ports(host_))));
  EXPECT_EQ("2024-05-01", Config::UpdateChecked);
  Config::UpdateChecked.reset();
  Config::Load();
  // Reloading the settings file shows that the date was saved, not only set in memory.
  EXPECT_EQ("2024-05-01", Config::UpdateChecked) << "saved before the check";
  EXPECT_EQ(1u, service_.requests.size());
  // The same day: no task and no request.
  EXPECT_FALSE(Notice(service_.Ports(host_)).valid());
  EXPECT_EQ(1u, service_.requests.size());
  // The next day it checks again, even when the service could not be reached.
  service_.today = "2024-05-02";
  service_.manifest.reset();
  EXPECT_EQ(std::nullopt, Result(Notice(service_.Ports(host_))));
  EXPECT_EQ(2u, service_.requests.size());
  EXPECT_EQ("", out_.Stdout() + out_.Stderr());
}

TEST_F(DailyNotice, NothingWhenNotNewer) {
  // Equal, older or unreadable versions give no notice; clearing the date makes each pass check.
  for (const char* latest : {"1.0.8", "1.0.7", "x"}) {
    Config::UpdateChecked.reset();
    service_.manifest = Win32::Response{Manifest(std::string("\"") + latest + "\""), {}, 200};
    EXPECT_EQ(std::nullopt, Result(Notice(service_.Ports(host_)))) << latest;
  }
}

// The escapes are JSON escapes, decoded by the manifest parser. White space and line ends at
// either end are trimmed, but one inside the version rejects it.
TEST_F(DailyNotice, TheNoticeLineHoldsTheVersionWithoutTheWhiteSpaceAroundIt) {
  const struct {
    const char* latest;  // as written inside the manifest's JSON string
    std::optional<std::string> line;
  } cases[] = {
      {" 1.2.0 ", "talvo 1.2.0 is available: talvo update"},
      {"1.2.0\\n", "talvo 1.2.0 is available: talvo update"},
      {"\\r\\n1.2.0\\t", "talvo 1.2.0 is available: talvo update"},
      {"\\u2028" "1.2.0\\u0085", "talvo 1.2.0 is available: talvo update"},
      {"1.2\\n.0", std::nullopt},  // a line end inside is no version at all
  };
  for (const auto& c : cases) {
    Config::UpdateChecked.reset();
    service_.manifest = Win32::Response{Manifest(std::string("\"") + c.latest + "\""), {}, 200};
    const std::optional<std::string> version = Result(Notice(service_.Ports(host_)));
    ASSERT_EQ(c.line.has_value(), version.has_value()) << c.latest;
    if (version) {
      EXPECT_EQ(*c.line, Messages::T("update_notice", {*version})) << c.latest;
    }
  }
}

// Each case spoils one condition of an otherwise running, registered copy. Notice then starts no
// task, records no date and sends no request.
TEST_F(DailyNotice, OnlyTheInstalledCopyOutsideTheDesktopApplicationChecks) {
  const struct {
    const char* name;
    void (*arrange)(FakeInstallHost&);
  } cases[] = {
      {"no place", [](FakeInstallHost& h) { h.hasHive = false; }},
      {"another copy", [](FakeInstallHost& h) { h.self = "C:\\Users\\me\\Downloads\\talvo.exe"; }},
      {"self unknown", [](FakeInstallHost& h) { h.self.reset(); }},
      {"not registered", [](FakeInstallHost& h) { h.hive->Keys().clear(); }},
      {"desktop application", [](FakeInstallHost& h) { h.AddFile(Local + "\\Programs\\Ostrelle Talvo\\Talvo.exe"); }},
      {"registry fails", [](FakeInstallHost& h) { h.hive->failOn = "open "; }},
  };
  for (const auto& c : cases) {
    FakeInstallHost host;
    host.self = Exe;
    host.AddFile(Exe, 2048, true);
    host.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, "1.0.8"});
    // The arranged change applies only to this pass's host, which is made the global host and then
    // swapped back before it goes out of scope.
    c.arrange(host);
    SetHost(&host);
    EXPECT_FALSE(Notice(service_.Ports(host)).valid()) << c.name;
    EXPECT_EQ(std::nullopt, Config::UpdateChecked) << c.name;
    SetHost(&host_);
  }
  EXPECT_TRUE(service_.requests.empty());
}
#endif

}  // namespace
}  // namespace TalvoCli::SelfInstall
