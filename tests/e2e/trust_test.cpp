// The authenticity checks on real executables: copies of talvo.exe signed by the pinned
// test certificate, by another one under the same root, under a root nobody trusts, not at
// all, tampered with after signing, and carrying another original file name. The Windows
// build verifies them through the platform under Wine; the native build has no signatures
// and refuses them all as unsigned. tools/test-signing.sh makes the certificates.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "signed_files.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

class TrustChecks : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    const char* signing = std::getenv("TALVO_TEST_SIGNING_DIR");
    if (signing == nullptr || *signing == '\0') GTEST_SKIP() << "TALVO_TEST_SIGNING_DIR is not set (tools/test-signing.sh makes it)";
    if (std::string(TALVO_WINDOWS_EXE).empty()) GTEST_SKIP() << "no Windows executable to sign (TALVO_WINDOWS_EXE)";
    signing_ = signing;
    pinned_ = FirstLine(signing_ / "signer.sha1");
    if (Windows()) {
      if (Probe({"pinned"}).out != Line(pinned_)) GTEST_SKIP() << "the Windows build does not pin the test signer";
      const fs::path installed = FirstLine(signing_ / "installed");
      if (installed.empty() || ReadFile(installed) != ReadFile(signing_ / "root.crt")) {
        GTEST_SKIP() << "the test signing root is not in the system store (run tools/test-signing.sh as root)";
      }
    }
    char folder[] = "/tmp/talvo-trust-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    dir_ = folder;
    MakeFiles();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  bool Windows() const { return GetParam() == Build::Windows; }

  void Shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

  void Sign(const std::string& who, const fs::path& in, const std::string& out) {
    Shell(std::string(TALVO_SOURCE_DIR) + "/tools/test-signing.sh sign '" + signing_.string() + "' " + who + " '" +
          in.string() + "' '" + (dir_ / out).string() + "'");
  }

  void MakeFiles() {
    // The build's own executable may be signed already: start from it without a signature.
    const fs::path base = dir_ / "unsigned.exe";
    if (std::system(("osslsigncode remove-signature -in '" + std::string(TALVO_WINDOWS_EXE) + "' -out '" +
                     base.string() + "' >/dev/null 2>&1").c_str()) != 0) {
      fs::remove(base);
      fs::copy_file(TALVO_WINDOWS_EXE, base);
    }
    Sign("signer", base, "signer.exe");
    Sign("other", base, "other.exe");
    Sign("stray", base, "stray.exe");
    std::string tampered = ReadFile(dir_ / "signer.exe");
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x55);
    WriteFile(dir_ / "tampered.exe", tampered);
    // The same program under another original file name in its version resource.
    std::string renamed = ReadFile(base);
    const std::string from = Utf16("talvo.dll"), to = Utf16("other.dll");
    std::size_t at = renamed.find(from);
    ASSERT_NE(std::string::npos, at) << "no OriginalFilename in " << TALVO_WINDOWS_EXE;
    for (; at != std::string::npos; at = renamed.find(from, at)) renamed.replace(at, from.size(), to);
    WriteFile(dir_ / "renamed-unsigned.exe", renamed);
    Sign("signer", dir_ / "renamed-unsigned.exe", "renamed.exe");
  }

  Outcome Probe(const std::vector<std::string>& args) {
    return TalvoE2e::Run(ProbeArgv("trust", args), {}, std::chrono::seconds(60));
  }
  std::string PathOf(const std::string& name) const {
    return (Windows() ? "Z:" : "") + (dir_ / name).string();
  }
  // The probe's verdict on the file for an offer of its own size and digest by default.
  std::string Check(const std::string& name, const std::string& latest = TALVO_EXPECTED_VERSION,
                    long long sizeChange = 0, std::string digest = {}) {
    const std::string bytes = ReadFile(dir_ / name);
    if (digest.empty()) digest = Sha256Hex(bytes);
    return Probe({"check", PathOf(name), std::to_string(static_cast<long long>(bytes.size()) + sizeChange), digest,
                  latest})
        .out;
  }

  fs::path signing_;
  fs::path dir_;
  std::string pinned_;
};

TEST_P(TrustChecks, EachFileByItsSignatureSignerAndName) {
  const struct {
    const char* file;
    bool signedByPinned;  // the signer's thumbprint is the pinned one
    const char* selfCheck;
    const char* check;
  } cases[] = {
      {"signer.exe", true, "passes", "passes"},
      {"other.exe", false, "install_other_signer", "update_other_signer"},
      {"stray.exe", false, "install_unsigned", "update_unsigned"},
      {"unsigned.exe", false, "install_unsigned", "update_unsigned"},
      {"tampered.exe", false, "install_unsigned", "update_unsigned"},
      {"renamed.exe", true, "install_other_program", "update_other_program"},
  };
  for (const auto& c : cases) {
    if (!Windows()) {
      // No signature is ever accepted here.
      EXPECT_EQ(Line("none"), Probe({"signer", PathOf(c.file)}).out) << c.file;
      EXPECT_EQ(Line("install_unsigned"), Probe({"self-check", PathOf(c.file)}).out) << c.file;
      EXPECT_EQ(Line("update_unsigned"), Check(c.file)) << c.file;
      continue;
    }
    const std::string signer = Probe({"signer", PathOf(c.file)}).out;
    if (c.signedByPinned) {
      EXPECT_EQ(Line(pinned_), signer) << c.file;
    } else if (std::string(c.file) == "other.exe") {
      EXPECT_NE(Line(pinned_), signer);
      EXPECT_EQ(42u, signer.size()) << signer;  // a thumbprint, CR LF
    } else {
      EXPECT_EQ(Line("none"), signer) << c.file;
    }
    EXPECT_EQ(Line(c.selfCheck), Probe({"self-check", PathOf(c.file)}).out) << c.file;
    EXPECT_EQ(Line(c.check), Check(c.file)) << c.file;
  }
}

TEST_P(TrustChecks, DownloadTestsComeInTheirOrder) {
  const std::string pass = Windows() ? "passes" : "update_unsigned";
  EXPECT_EQ(Line("update_bad_size"), Check("signer.exe", TALVO_EXPECTED_VERSION, -1));
  EXPECT_EQ(Line("update_bad_size"), Check("signer.exe", TALVO_EXPECTED_VERSION, +1));
  EXPECT_EQ(Line("update_bad_digest"), Check("signer.exe", TALVO_EXPECTED_VERSION, 0, std::string(64, 'a')));
  // A wrong size or digest wins over a missing signature.
  EXPECT_EQ(Line("update_bad_digest"), Check("unsigned.exe", TALVO_EXPECTED_VERSION, 0, Sha256Hex("x")));
  EXPECT_EQ(Line(Windows() ? "update_version_mismatch" : pass), Check("signer.exe", "1.0.9"));
  EXPECT_EQ(Line(Windows() ? "update_version_mismatch" : pass), Check("renamed.exe", "2"));
  EXPECT_EQ(Line(pass), Check("signer.exe", std::string(TALVO_EXPECTED_VERSION) + ".0"));
  if (Windows()) {
    EXPECT_EQ(Line(std::string(TALVO_EXPECTED_VERSION) + "|talvo.dll"), Probe({"version", PathOf("signer.exe")}).out);
  }
  EXPECT_EQ(0, Probe({"check", PathOf("missing.exe"), "1", std::string(64, 'a'), "1"}).out.rfind("error: ", 0));
}

INSTANTIATE_TEST_SUITE_P(Builds, TrustChecks, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
