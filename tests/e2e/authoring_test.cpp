// Markdown authoring with both builds against the fake service: edit exports a page into the
// current folder, the changed file comes back with edit --from through the review, apply
// adds a page; what is printed on which stream, the exit codes, the files left in the folder
// and the requests the service saw.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../test_files.h"
#include "assistant.h"
#include "authoring.h"
#include "course_data.h"
#include "fake_service.h"
#include "signed_in_test.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using TalvoFake::AssistantRoutes;
using TalvoFake::AuthoringRoutes;
using TalvoFake::CourseRoutes;
using TalvoFake::FakeService;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kUnit1 = "/courses/Algèbre 1/Unité 1 — Nombres";
const std::string kPage = kUnit1 + "/Fractions/Qu'est-ce qu'une fraction ?";
const std::string kFile = "Qu est-ce qu une fraction.md";
const std::string kText =
    "Une fraction partage l'unité en parts égales.\n"
    "Le dénominateur dit en combien de parts.\n"
    "Le numérateur dit combien de parts on prend.";
const std::string kEditPlan = "Edit the existing page « Qu'est-ce qu'une fraction ? » in « Algèbre 1 »";
const std::string kNotConfirmed = "Not confirmed: rerun with --yes to confirm without a prompt.";

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

class Authoring : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    if (IsSkipped()) return;
    work_ = temp_ / "work";
    fs::create_directory(work_);
    // talvo writes its edit files into its current folder, which it takes from this process.
    saved_ = fs::current_path();
    fs::current_path(work_);
    assistant_ = std::make_unique<AssistantRoutes>(*fake_);
    authoring_ = std::make_unique<AuthoringRoutes>(*fake_, *assistant_, *courses_);
  }

  void TearDown() override {
    if (IsSkipped()) return;
    authoring_.reset();
    assistant_.reset();
    fs::current_path(saved_);
    SignedInTest::TearDown();
  }

  /// Method and path of the requests the service saw since the last call, the tree reads left out.
  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    for (const TalvoFake::Recorded& request : fake_->Requests()) {
      if (request.PathOnly() != "/api/v1/tree") targets.push_back(request.method + " " + request.path);
    }
    fake_->Clear();
    return targets;
  }

  /// The body of the last proposal the service received.
  Json LastProposal() const {
    Json body;
    for (const TalvoFake::Recorded& request : fake_->Requests()) {
      if (request.method == "POST" && request.path == "/api/v1/actions") body = Json::parse(request.body);
    }
    return body;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Dot(const std::string& name) const { return (GetParam() == Build::Windows ? ".\\" : "./") + name; }

  /// The page argument as the command-line hint quotes it.
  std::string Quoted(const std::string& text) const {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? (GetParam() == Build::Windows ? "''" : "'\\''") : std::string(1, c);
    return quoted + "'";
  }

  fs::path work_, saved_;
  std::unique_ptr<AssistantRoutes> assistant_;
  std::unique_ptr<AuthoringRoutes> authoring_;
};

TEST_P(Authoring, EditChangeAndBringBackThroughTheReview) {
  Expect(Run({"edit", kPage}), 0,
         Lines({"Markdown saved to " + Dot(kFile) + "\nKeep its .talvo-edit receipt beside it.",
                "Edit the file in your editor, then review it here:\n  talvo edit " + Quoted(kPage) + " --from " +
                    Quoted(kFile)}),
         "");
  EXPECT_EQ(std::vector<std::string>{"GET /api/v1/pages/pg-a1-frac1/editable"}, Targets());
  EXPECT_EQ(kText, ReadFile(work_ / kFile));
  const std::string base = ReadFile(work_ / (kFile + ".talvo-edit"));
  EXPECT_EQ(108u, base.size());

  // The editor saves the file with a mark, CR LF line ends and a new line.
  const std::string changed = "Une fraction partage l'unité en parts égales.\r\nUn demi s'écrit 1/2.\r\n";
  WriteFile(work_ / kFile, "\xEF\xBB\xBF" + changed);

  // Redirected input and no --yes: the plan, then nothing confirmed.
  const std::string plan = Lines({kEditPlan,
                                  "-Le dénominateur dit en combien de parts.\n"
                                  "-Le numérateur dit combien de parts on prend.\n"
                                  "+Un demi s'écrit 1/2."});
  Expect(Run({"edit", kPage, "--from", kFile}, "y\n"), 2, plan, Line(kNotConfirmed));
  const Json proposal = LastProposal();
  EXPECT_EQ("terminal_page_edit", proposal["kind"]);
  EXPECT_EQ("en", proposal["language"]);
  EXPECT_EQ("pg-a1-frac1", proposal["focus"]["path"]["page_id"]);
  EXPECT_EQ(base, proposal["values"]["base"]);
  EXPECT_EQ(changed, proposal["values"]["markdown"]);
  EXPECT_EQ(std::vector<std::string>{"POST /api/v1/actions"}, Targets());

  // --dry-run: the proposal goes out, nothing is confirmed.
  Expect(Run({"edit", kPage, "--from", kFile, "--dry-run"}), 0, plan + Line("Dry run: nothing was written."), "");
  EXPECT_EQ(std::vector<std::string>{"POST /api/v1/actions"}, Targets());

  Expect(Run({"edit", kPage, "--from", kFile, "-y"}), 0, plan + Line("Done."), "");
  const std::vector<std::string> sent = Targets();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("POST /api/v1/actions", sent[0]);
  EXPECT_TRUE(sent[1].starts_with("POST /api/v1/actions/act-") && sent[1].ends_with("/confirm")) << sent[1];

  Expect(Run({"cat", kPage}), 0, Line("Une fraction partage l'unité en parts égales.\nUn demi s'écrit 1/2."), "");

  // Both files stay; sending them again finds the page changed since the export.
  EXPECT_EQ((std::vector<std::string>{kFile, kFile + ".talvo-edit"}), Names());
  Expect(Run({"edit", kPage, "--from", kFile, "--yes"}), 1, "",
         Line("Talvo refused: Export this page again before applying your changes."));
}

TEST_P(Authoring, ExportsNeverOverwrite) {
  WriteFile(work_ / "mine.md", "my own notes");
  Expect(Run({"edit", kPage, "--out", "mine.md"}), 1, "",
         Line("Could not create mine.md. Existing files are preserved."));
  EXPECT_EQ("my own notes", ReadFile(work_ / "mine.md"));
  EXPECT_EQ(std::vector<std::string>{"mine.md"}, Names());

  // The automatic name passes over a file of that name.
  WriteFile(work_ / kFile, "taken");
  const std::string second = "Qu est-ce qu une fraction - 2.md";
  const Outcome got = Run({"edit", kPage});
  EXPECT_EQ(0, got.code) << got.err;
  EXPECT_TRUE(got.out.starts_with("Markdown saved to " + Dot(second) + "\n")) << got.out;
  EXPECT_EQ("taken", ReadFile(work_ / kFile));
  EXPECT_EQ(kText, ReadFile(work_ / second));

  // --out names a new file: the message gives its full path.
  const Outcome out = Run({"edit", kPage, "--out", "copy.MD"});
  EXPECT_EQ(0, out.code) << out.err;
  const std::string full = GetParam() == Build::Windows ? "Z:" + (work_ / "copy.MD").string() : (work_ / "copy.MD").string();
  std::string shown = out.out;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  EXPECT_EQ(Line("Markdown saved to " + full + "\nKeep its .talvo-edit receipt beside it."), shown);

  // A page without text cannot be exported.
  Expect(Run({"edit", "/courses/Algèbre 1/Révisions/Vidéo de synthèse"}), 1, "",
         Line("This server cannot export the page as Markdown. Open the page in Talvo."));
}

TEST_P(Authoring, ApplyAddsAPageAfterTheGivenOne) {
  WriteFile(work_ / "notes.md", "\r\n# Exercices de fractions\r\n\r\nSimplifier 4/6.\r\nComparer 1/2 et 2/3.\r\n\r\n");
  const std::string plan =
      "New page « Exercices de fractions » in Algèbre 1 › Fractions, after « Qu'est-ce qu'une fraction ? » "
      "(visible, 2 blocks).";
  Expect(Run({"apply", "-f", "notes.md", kPage}), 2, Line(plan), Line(kNotConfirmed));
  Json proposal = LastProposal();
  EXPECT_EQ("course_page", proposal["kind"]);
  EXPECT_EQ(Json::parse(R"({"title":"Exercices de fractions",)"
                        R"("body":"# Exercices de fractions\n\nSimplifier 4/6.\nComparer 1/2 et 2/3."})"),
            proposal["values"]);
  Targets();

  Expect(Run({"apply", "-f", "notes.md", kPage, "--dry-run"}), 0,
         Lines({plan, "Dry run: nothing was written."}), "");
  EXPECT_EQ(std::vector<std::string>{"POST /api/v1/actions"}, Targets());

  Expect(Run({"apply", "-f", "notes.md", kPage, "--yes"}), 0, Lines({plan, "Done."}), "");
  Expect(Run({"ls", kUnit1 + "/Fractions"}), 0,
         Lines({"Qu'est-ce qu'une fraction ?", "Exercices de fractions", "Fractions équivalentes"}), "");
}

TEST_P(Authoring, TheSessionTakesEditFormsWithoutASlash) {
  const std::string input = "cd " + kPage + "\nedit\nedit --from \"" + kFile + "\"\ny\nexit\n";
  const Outcome got = Run({}, input);
  EXPECT_EQ(0, got.code) << got.err;
  EXPECT_NE(std::string::npos, got.out.find("Markdown saved to " + Dot(kFile))) << got.out;
  EXPECT_NE(std::string::npos, got.out.find("then review it here:\n  edit --from \"" + kFile + "\"")) << got.out;
  EXPECT_NE(std::string::npos, got.out.find(Line(kEditPlan))) << got.out;
  EXPECT_NE(std::string::npos, got.out.find("Confirm? [y/N] " + Line("Done."))) << got.out;
  EXPECT_EQ(kText, ReadFile(work_ / kFile));
}

INSTANTIATE_TEST_SUITE_P(Builds, Authoring, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
