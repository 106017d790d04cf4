// The install offer of a double-clicked program: when it is asked, how the answer is read,
// and that nothing it meets stops the session that follows.
#include <gtest/gtest.h>

#include "install_machine.h"

namespace TalvoCli::SelfInstall::Testing {
namespace {

// Tests the offer that a program started by a double click makes to install itself. AcceptsOffer
// is checked as a plain function over answer texts. OfferOnDoubleClick is then driven through
// OfferPorts that the InstallOffer fixture builds: they report redirection and the console's
// process count, return a set answer, and count reads and installs. Each case arranges the
// in-memory machine, runs the offer once, and compares the recorded output and counters. The
// prompt must match byte for byte.
const std::string Prompt = "Install talvo for this user? [Y/n] ";

// An empty answer, a blank answer and end of input all accept. Leading byte order marks and white
// space, including a no-break space, are dropped. Only the listed y, yes, o and oui forms accept,
// in any case, and only as the whole answer, so "yes please" and "y y" refuse.
TEST(InstallOfferAnswer, YesWordsInAnyCaseAndTheEndOfInput) {
  const struct {
    std::optional<std::string> answer;
    bool yes;
  } cases[] = {
      {std::nullopt, true},  {"", true},         {"y", true},         {"Y", true},        {"yes", true},
      {"  YES \t", true},    {"o", true},        {"O", true},         {"Oui", true},      {"\xEF\xBB\xBFy", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", true},       {"   ", true},        {"n", false},       {"no", false},
      {"yes please", false}, {"ja", false},      {"y y", false},      {"\xC2\xA0o", true},  // no-break space is white space
  };
  // The failure message prints the answer, or a marker when there is none, so a failing row can be
  // told apart.
  for (const auto& c : cases) EXPECT_EQ(c.yes, AcceptsOffer(c.answer)) << c.answer.value_or("(end of input)");
}

// The fixture keeps the port state in public fields, so each case can change redirection, the
// process count and whether install throws before it calls the offer.
class InstallOffer : public InstallMachine {
 public:
  // The lambdas capture this, so they read the fields when they are called, not when Offer builds
  // them. The answer is captured by value and returned on every read.
  OfferPorts Offer(std::optional<std::string> answer) {
    return {[this] { return redirected_; }, [this] { return processes_; },
            [this, answer] {
              ++reads_;
              return answer;
            },
            [this] {
              ++installs_;
              // The throw checks that the offer catches a failing install and reports it, instead
              // of ending the session.
              if (installThrows_) throw std::runtime_error("registry refused");
              return 0;
            },
            Own};
  }

  bool redirected_ = false;
  // Rows use 1 for a program alone on its console, 2 for one started from a prompt, and 0 for an
  // unknown console; only 1 gets the offer.
  int processes_ = 1;
  int reads_ = 0, installs_ = 0;
  bool installThrows_ = false;
};

// Each row changes one thing from the default machine. Rows that are asked must print the prompt
// once, read once and install once. The other rows print nothing and call neither port.
TEST_F(InstallOffer, AskedOnlyOfANewerCopyAloneOnItsConsole) {
  const struct {
    const char* name;
    void (*arrange)(InstallOffer&);
    bool asked;
  } cases[] = {
      {"not installed", [](InstallOffer&) {}, true},
      {"an older copy installed", [](InstallOffer& t) { t.Installed("1.0.7"); }, true},
      {"an entry without its file", [](InstallOffer& t) { t.host_.hive->Put(std::string(OwnEntryKey), "DisplayVersion", {FakeValue::Text, "9"}); }, true},
      {"a file without entry", [](InstallOffer& t) { t.host_.AddFile(Exe); }, true},
      {"input redirected", [](InstallOffer& t) { t.redirected_ = true; }, false},
      {"started from a prompt", [](InstallOffer& t) { t.processes_ = 2; }, false},
      {"console unknown", [](InstallOffer& t) { t.processes_ = 0; }, false},
      {"no place", [](InstallOffer& t) { t.host_.hasHive = false; }, false},
      {"registry unreadable", [](InstallOffer& t) { t.host_.hive->failOn = "open "; }, false},
      {"the application owns it", [](InstallOffer& t) { t.host_.AddFile(Folder + "\\Talvo.exe"); }, false},
      {"run from the installed copy", [](InstallOffer& t) {
         t.Installed("1.0.7");
         t.host_.self = Exe;
       }, false},
      {"the same version installed", [](InstallOffer& t) { t.Installed("1.0.8.0"); }, false},
      {"a newer version installed", [](InstallOffer& t) { t.Installed("1.1"); }, false},
  };
  for (const auto& c : cases) {
    // The fixture's own fields are set back here so that one row's arrangement does not carry into
    // the next.
    Reset();
    redirected_ = false;
    processes_ = 1;
    reads_ = installs_ = 0;
    c.arrange(*this);
    // A new recorder for each row holds only that row's output.
    RecordingOut out;
    OfferOnDoubleClick(Offer("y"));
    EXPECT_EQ(c.asked ? Prompt : "", out.Stdout()) << c.name;
    EXPECT_EQ("", out.Stderr()) << c.name;
    EXPECT_EQ(c.asked ? 1 : 0, reads_) << c.name;
    EXPECT_EQ(c.asked ? 1 : 0, installs_) << c.name;
  }
}

TEST_F(InstallOffer, ANoInstallsNothingAndSaysNothing) {
  OfferOnDoubleClick(Offer("n"));
  EXPECT_EQ(Prompt, out_.Stdout());
  EXPECT_EQ(0, installs_);
}

// With no answer (end of input), which counts as yes, the throwing install must be caught and its
// message written to standard error after the talvo prefix.
TEST_F(InstallOffer, AFailingInstallIsReportedAndTheSessionGoesOn) {
  installThrows_ = true;
  EXPECT_NO_THROW(OfferOnDoubleClick(Offer(std::nullopt)));
  EXPECT_EQ(1, installs_);
  EXPECT_EQ(Line("talvo: registry refused"), out_.Stderr());
}

TEST_F(InstallOffer, YesRunsTheRealInstall) {
  OfferPorts ports = Offer("");
  // Only the Install port is replaced: the real command runs with a port that returns an empty
  // optional for any path, so the real success line follows the prompt.
  ports.Install = [] {
    return SelfInstall::Install(InstallPorts{[](const std::string&) { return std::optional<std::string>(); }, Own});
  };
  OfferOnDoubleClick(ports);
  EXPECT_EQ(Prompt + Line("talvo 1.0.8 is installed for this user. Open a new terminal and type talvo."), out_.Stdout());
  EXPECT_TRUE(host_.HasFile(Exe));
}

}  // namespace
}  // namespace TalvoCli::SelfInstall::Testing
