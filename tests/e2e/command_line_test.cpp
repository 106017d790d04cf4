// The command line of both builds: global options, version, usage, unknown commands.
#include <gtest/gtest.h>

#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

// The whole English usage. Line turns it into what the program prints, and the test compares it
// with all of standard output.
const std::string kUsage =
    "Usage: talvo [command] [--lang en|fr]\n"
    "\n"
    "  talvo                      an interactive session (natural language and commands)\n"
    "  talvo -p \"<request>\"       one request to Talvo, printed (no confirmation unless --yes)\n"
    "  talvo auth login [--web] [-s students:read] | logout | status\n"
    "  talvo ls|tree|cat|cd|pwd [path]\n"
    "  talvo find [path] -name <words>  |  talvo grep [-r] <words> [path]\n"
    "  -o json on auth status, ls, tree, cat, find, grep: the server's answer, for scripts\n"
    "  talvo apply -f <file.md> <page> [--dry-run] [--yes]\n"
    "  talvo edit [<page>] [--out <file.md> | --from <file.md>] [--dry-run] [--yes]\n"
    "  talvo browse [path]\n"
    "  talvo config set language en|fr | config set location <path> | config get <key>\n"
    "  talvo install | uninstall | update   this user only, no administrator (talvo on PATH)\n"
    "  talvo --version";

const std::string kUsageFrenchFirstLine = "Usage : talvo [commande] [--lang en|fr]\n";

// Parameterised on Build, so each TEST_P below runs once for the native build and once for the
// Windows one.
class CommandLine : public TalvoTest {};

// out and err say what each stream must hold: nothing, the usage, or the Custom line in text. code
// is the exit code.
struct Case {
  std::vector<std::string> words;
  enum { None, Usage, Custom } out = None, err = None;
  std::string text;  // the line of a Custom stream
  int code = 0;
};

TEST_P(CommandLine, WordsGiveTheirOutputAndExitCode) {
  const std::string version = "talvo " + std::string(TALVO_EXPECTED_VERSION);
  // --version wins whatever follows, and help ignores extra words and exits 0. "-p" or "auth"
  // alone print the usage on stderr with code 1. "HELP" in capitals is unknown. After one "--lang
  // fr", the second "--lang" is the unknown word and is reported in French. The escape byte is
  // dropped from the echoed word.
  const Case cases[] = {
      {{"--version"}, Case::Custom, Case::None, version, 0},
      {{"--version", "--lang", "fr", "whatever"}, Case::Custom, Case::None, version, 0},
      {{"--help"}, Case::Usage, Case::None, "", 0},
      {{"-h"}, Case::Usage, Case::None, "", 0},
      {{"help", "foo"}, Case::Usage, Case::None, "", 0},
      {{"-p"}, Case::None, Case::Usage, "", 1},
      {{"auth"}, Case::None, Case::Usage, "", 1},
      {{"HELP"}, Case::None, Case::Custom, "Unknown command: HELP. Try /help.", 1},
      {{"install", "now"}, Case::None, Case::Custom, "Unknown command: install. Try /help.", 1},
      {{"-o", "xml", "-o", "json", "ls"}, Case::None, Case::Custom, "Unknown command: -o. Try /help.", 1},
      {{"--lang"}, Case::None, Case::Custom, "Unknown command: --lang. Try /help.", 1},
      {{"--lang", "fr", "--lang", "en"}, Case::None, Case::Custom,
       "Commande inconnue : --lang. Essayez /help.", 1},
      {{"café€😀"}, Case::None, Case::Custom, "Unknown command: café€😀. Try /help.", 1},
      {{"x\x1b[31my"}, Case::None, Case::Custom, "Unknown command: x[31my. Try /help.", 1},
  };
  for (const Case& c : cases) {
    const Outcome got = Talvo(c.words);
    const std::string name = ::testing::PrintToString(c.words);
    // None gives an empty stream. Usage gives kUsage and Custom gives c.text, each passed through
    // Line.
    const auto want = [&](auto kind) {
      return kind == Case::None ? std::string() : Line(kind == Case::Usage ? kUsage : c.text);
    };
    EXPECT_EQ(c.code, got.code) << name;
    EXPECT_EQ(want(c.out), got.out) << name;
    EXPECT_EQ(want(c.err), got.err) << name;
  }
}

TEST_P(CommandLine, FrenchUsageKeepsItsLayout) {
  const Outcome got = Talvo({"--help", "--lang", "fr"});
  EXPECT_EQ(0, got.code);
  // rfind with position 0 finds the text only at the start, so 0 here means the output begins with
  // the French first line.
  EXPECT_EQ(0u, got.out.rfind(kUsageFrenchFirstLine, 0)) << got.out;
  // Taken from the last "  talvo --version", the rest must be exactly that line, so it ends the
  // output.
  EXPECT_EQ(Line("  talvo --version"), got.out.substr(got.out.rfind("  talvo --version")));
}

TEST_P(CommandLine, AssistantRequestSignedOutNeedsSignIn) {
  const Outcome got = Talvo({"-p", "fix", "--yes"});
  EXPECT_EQ(4, got.code);
  EXPECT_EQ("", got.out);
  EXPECT_EQ(Line("Not logged in. Run: talvo auth login"), got.err);
}

// Linux only: Wine does not report a full device to the Windows program.
TEST(CommandLineOutput, LostOutputIsNotASuccess) {
  // Writes to /dev/full fail. exec makes the shell's exit code the program's own.
  const Outcome got = TalvoE2e::Run({"/bin/sh", "-c", std::string("exec '") + TALVO_EXE + "' --version >/dev/full"});
  EXPECT_EQ(1, got.code);
  EXPECT_EQ("talvo: the output could not be written.\n", got.err);
  // A reader that goes away early is not a failure.
  const Outcome closed = TalvoE2e::Run({"/bin/sh", "-c", std::string("'") + TALVO_EXE + "' --help | head -c 1"});
  EXPECT_EQ(0, closed.code);
  EXPECT_EQ("", closed.err);
}

// Linux only: there the words reach the program as raw bytes, whatever their encoding.
TEST(CommandLineOutput, IllFormedWordsCannotBuildAnEscape) {
  // A removed control between a stray C2 and a lone 9B must not leave U+009B (CSI) behind.
  const Outcome got = TalvoE2e::Run({TALVO_EXE, "\xc2\x01\x9b" "31mRED"});
  EXPECT_EQ(1, got.code);
  EXPECT_EQ("", got.out);
  // Each stray byte becomes one U+FFFD and the removed control leaves nothing, so no escape can
  // form.
  EXPECT_EQ("Unknown command: \uFFFD\uFFFD31mRED. Try /help.\n", got.err);
}

// BuildName gives each build's instances a readable name.
INSTANTIATE_TEST_SUITE_P(Builds, CommandLine, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
