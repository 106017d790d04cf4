// The authenticity checks: each test in its order, the first failure deciding, and no later
// (dearer) test run once one has failed. The file's facts come from fakes here; the real
// signatures are checked end to end under Wine.
#include "temp_folder.h"
#include "install/self_check.h"

// GCC 12 at -O3 sees overlapping copies in short std::string assignments that cannot
// overlap (a known false positive of -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace TalvoCli::SelfInstall {
namespace {

// Forty upper-case hex digits, the shape PinnedThumbprint must have. Ports sets it as the pinned
// value and FakeFile reports it as the signer by default, so the signer test passes unless a case
// changes one side.
constexpr char kPinned[] = "0123456789ABCDEF0123456789ABCDEF01234567";
// SHA-256 of "abc".
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct FakeFile {
  std::int64_t length = 3;
  std::string content = "abc";
  std::optional<std::string> signer = kPinned;
  Platform::VersionTexts texts{"1.0.8.0", "talvo.dll"};
};

class Checks : public ::testing::Test {
 protected:
  // Each port captures this and reads file_ only when it is called, so changes made to file_ after
  // Ports() returns are still seen. Each port appends its name to asked_, which lets a test see
  // which checks ran and in what order. ownVersion matches AbcOffer's version.
  CheckPorts Ports() {
    CheckPorts ports;
    ports.FileLength = [this](const std::string&) {
      asked_.push_back("length");
      return file_.length;
    };
    // Gives the decoded kAbcDigest only for the content "abc" and 32 zero bytes for any other
    // content, so any changed content fails the digest comparison.
    ports.FileSha256 = [this](const std::string&) {
      asked_.push_back("sha256");
      // The digest the platform would give, as bytes.
      return file_.content == "abc" ? Bytes(kAbcDigest) : std::string(32, '\0');
    };
    ports.VerifiedSigner = [this](const std::string&) {
      asked_.push_back("signer");
      return file_.signer;
    };
    ports.ReadVersionTexts = [this](const std::string&) {
      asked_.push_back("version");
      return file_.texts;
    };
    ports.pinned = kPinned;
    ports.ownVersion = "1.0.8";
    return ports;
  }
  // Turns each pair of hex digits into one byte, e.g. "ba78" gives the bytes 0xBA and 0x78. The
  // input is read two characters at a time, and std::stoi throws on a pair that is not hex.
  static std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // The offer that a default FakeFile satisfies: version "1.0.8", a download address, the
  // lower-case hex digest of "abc", and size 3.
  Offer AbcOffer() const { return {"1.0.8", "http://x/t.exe", kAbcDigest, 3}; }

  FakeFile file_;
  std::vector<std::string> asked_;
};

// Each case changes the file or the offer, then both the returned key and the list of ports asked
// are compared. The expected lists prove the order length, digest, signer, version, and that
// nothing after the first failing step is asked.
TEST_F(Checks, UpdateTestsRunCheapestFirstAndStopAtTheFirstFailure) {
  const struct {
    const char* name;
    void (*change)(FakeFile&, Offer&);
    std::optional<std::string> key;
    std::vector<std::string> asked;
  } cases[] = {
      {"passes", [](FakeFile&, Offer&) {}, std::nullopt, {"length", "sha256", "signer", "version"}},
      {"one byte short", [](FakeFile& f, Offer&) { f.length = 2; }, "update_bad_size", {"length"}},
      {"one byte long", [](FakeFile& f, Offer&) { f.length = 4; }, "update_bad_size", {"length"}},
      {"other content", [](FakeFile& f, Offer&) { f.content = "abd"; }, "update_bad_digest", {"length", "sha256"}},
      {"upper-case digest in the offer", [](FakeFile&, Offer& o) {
         // Upper-casing the offer's digest makes the check fail, so the digest comparison does not
         // ignore case. By contrast, the lower-case signer and capitalised name cases below pass.
         for (char& c : o.Sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }, "update_bad_digest", {"length", "sha256"}},
      {"unsigned", [](FakeFile& f, Offer&) { f.signer.reset(); }, "update_unsigned", {"length", "sha256", "signer"}},
      {"other signer", [](FakeFile& f, Offer&) { f.signer = "0123456789ABCDEF0123456789ABCDEF01234568"; },
       "update_other_signer", {"length", "sha256", "signer"}},
      {"pinned signer in lower case", [](FakeFile& f, Offer&) { f.signer = "0123456789abcdef0123456789abcdef01234567"; },
       std::nullopt, {"length", "sha256", "signer", "version"}},
      {"other version", [](FakeFile&, Offer& o) { o.Latest = "1.0.9"; }, "update_version_mismatch",
       {"length", "sha256", "signer", "version"}},
      {"version with a suffix", [](FakeFile& f, Offer&) { f.texts.fileVersion = "1.0.8 (release)"; },
       "update_version_mismatch", {"length", "sha256", "signer", "version"}},
      {"no version", [](FakeFile& f, Offer&) { f.texts.fileVersion.reset(); }, "update_version_mismatch",
       {"length", "sha256", "signer", "version"}},
      {"other name", [](FakeFile& f, Offer&) { f.texts.originalFilename = "talvo.exe"; }, "update_other_program",
       {"length", "sha256", "signer", "version"}},
      {"name in capitals", [](FakeFile& f, Offer&) { f.texts.originalFilename = "TALVO.DLL"; }, std::nullopt,
       {"length", "sha256", "signer", "version"}},
      {"empty name", [](FakeFile& f, Offer&) { f.texts.originalFilename = ""; }, "update_other_program",
       {"length", "sha256", "signer", "version"}},
      {"wrong version and name", [](FakeFile& f, Offer& o) {
         // Both the version and the name are wrong, and the key is update_version_mismatch, so the
         // version is compared before the name.
         o.Latest = "2";
         f.texts.originalFilename.reset();
       }, "update_version_mismatch", {"length", "sha256", "signer", "version"}},
  };
  for (const auto& c : cases) {
    // file_ and asked_ belong to the fixture, so each case starts from a fresh default file and an
    // empty list.
    file_ = FakeFile{};
    asked_.clear();
    Offer offer = AbcOffer();
    c.change(file_, offer);
    // The path "f" is never opened: every port ignores its argument.
    EXPECT_EQ(c.key, Check("f", offer, Ports())) << c.name;
    EXPECT_EQ(c.asked, asked_) << c.name;
  }
}

// SelfCheck reads neither size nor digest. A changed signer gives an install_*signer key, and a
// version or name mismatch, or missing version texts, gives install_other_program.
TEST_F(Checks, SelfCheckNeedsThePinnedSignerThenThisProgram) {
  const struct {
    const char* name;
    void (*change)(FakeFile&, CheckPorts&);
    std::optional<std::string> key;
  } cases[] = {
      {"passes", [](FakeFile&, CheckPorts&) {}, std::nullopt},
      {"unsigned", [](FakeFile& f, CheckPorts&) { f.signer.reset(); }, "install_unsigned"},
      {"other signer", [](FakeFile& f, CheckPorts&) { f.signer = std::string(40, 'A'); }, "install_other_signer"},
      {"nothing pinned", [](FakeFile&, CheckPorts& p) { p.pinned = std::string(40, '0'); }, "install_other_signer"},
      {"other version", [](FakeFile& f, CheckPorts&) { f.texts.fileVersion = "1.0.7"; }, "install_other_program"},
      {"program without a version", [](FakeFile&, CheckPorts& p) { p.ownVersion = "0"; }, "install_other_program"},
      {"other name", [](FakeFile& f, CheckPorts&) { f.texts.originalFilename = "talvo"; }, "install_other_program"},
      {"no version resource", [](FakeFile& f, CheckPorts&) { f.texts = {}; }, "install_other_program"},
  };
  for (const auto& c : cases) {
    file_ = FakeFile{};
    asked_.clear();
    CheckPorts ports = Ports();
    c.change(file_, ports);
    EXPECT_EQ(c.key, SelfCheck("f", ports)) << c.name;
    // In every case the first port asked is the signer, even in cases that fail later at the
    // version step.
    EXPECT_EQ("signer", asked_.front()) << c.name;  // neither size nor digest is looked at
  }
}

// Exceptions thrown by a port are not turned into keys: both Check and SelfCheck let them through
// to the caller.
TEST_F(Checks, FailuresToReadTheFilePassOn) {
  CheckPorts ports = Ports();
  ports.FileSha256 = [](const std::string&) -> std::string { throw std::runtime_error("cannot read f"); };
  EXPECT_THROW(Check("f", AbcOffer(), ports), std::runtime_error);
  // Rebuilding the ports drops the throwing FileSha256, so only VerifiedSigner throws in the
  // second call.
  ports = Ports();
  ports.VerifiedSigner = [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("no wintrust"); };
  EXPECT_THROW(SelfCheck("f", ports), std::runtime_error);
}

// The real ports of this platform on real files: size and digest as the update reads them.
class RealCheck : public Testing::TempFolderTest {};

// These calls pass no ports, so Check and SelfCheck use the platform's own. The file has the
// offered size and digest, so the first failure is the signature.
TEST_F(RealCheck, SizeAndDigestOfARealFileThenItsSignature) {
  const std::string path = Write("abc.exe", "abc");
  Offer offer{"1.0.8", "", kAbcDigest, 3};
  // Neither the plain file nor anything on POSIX carries a signature the platform accepts.
  EXPECT_EQ("update_unsigned", Check(path, offer));
  // A wrong size fails at the first step, before the digest is read.
  offer.Size = 4;
  EXPECT_EQ("update_bad_size", Check(path, offer));
  // A digest that is not that of "abc", with the right size, fails at the second step.
  offer = {"1.0.8", "", std::string(64, '0'), 3};
  EXPECT_EQ("update_bad_digest", Check(path, offer));
  EXPECT_EQ("install_unsigned", SelfCheck(path));
  // A file that does not exist makes the real ports throw std::system_error rather than return a
  // key.
  EXPECT_THROW(Check((folder_ / "missing.exe").string(), offer), std::system_error);
}

// The thumbprint compiled into the program must have the same form as kPinned.
TEST(PinnedThumbprint, IsFortyUpperCaseHexDigits) {
  ASSERT_EQ(40u, PinnedThumbprint.size());
  for (const char c : PinnedThumbprint) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
}

}  // namespace
}  // namespace TalvoCli::SelfInstall
