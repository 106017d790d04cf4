// The navigation commands of both builds against the fake service's seed courses: what each
// prints on which stream, the exit codes, the saved location between runs, and the requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "course_data.h"
#include "fake_service.h"
#include "signed_in_test.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using TalvoFake::CourseRoutes;
using TalvoFake::FakeService;
using namespace std::chrono_literals;

// Seed course and unit by title, with UTF-8 accents and an em dash, to exercise matching of
// non-ASCII path segments.
const std::string kAlgebra = "/courses/Algèbre 1";
const std::string kUnit1 = kAlgebra + "/Unité 1 — Nombres";
// The introduction page's text; Line adds the final line ending cat prints.
const std::string kIntroText =
    "Bienvenue dans l'unité sur les nombres.\n"
    "Les entiers naturels sont 0, 1, 2, 3…\n"
    "Un nombre décimal s'écrit avec une virgule : 3,5.\n"
    "Les élèves comparent des nombres entiers et décimaux.";

// The signed-in base supplies fake_, courses_, temp_, Run and Expect; Targets reads what the fake
// recorded.
class Navigation : public SignedInTest {
 protected:
  /// Request targets the service saw since the last call, in order.
  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    for (const TalvoFake::Recorded& request : fake_->Requests()) {
      // Every request must carry a bearer token.
      EXPECT_FALSE(request.Bearer().empty()) << request.path;
      targets.push_back(request.method + " " + request.path);
    }
    // Clearing makes each call see only the requests since the previous call.
    fake_->Clear();
    return targets;
  }
};

TEST_P(Navigation, LsListsPlacesAsTextAndJson) {
  // At the root, ls prints courses/ without any request.
  Expect(Run({"ls"}), 0, Line("courses/"), "");
  EXPECT_TRUE(Targets().empty());

  // A title holding "/" prints as it is; two courses titled Atelier are told apart by their ids in
  // brackets.
  Expect(Run({"ls", "/courses"}), 0,
         Lines({"Algèbre 1/", "Géométrie/", "Histoire/Géographie/", "Atelier/  [atelier-a]",
                "Atelier/  [atelier-b]"}),
         "");
  EXPECT_EQ(std::vector<std::string>{"GET /api/v1/tree"}, Targets());

  // The long form lists kind, id and title in fixed columns; it needs the course list and then the
  // alg-101 course tree.
  Expect(Run({"ls", "-l", kAlgebra + "/Révisions"}), 0,
         Lines({"page        pg-a3-intro1           Introduction",
                "page        pg-a3-intro2           introduction",
                "page        pg-a3-video            Vidéo de synthèse"}),
         "");
  EXPECT_EQ((std::vector<std::string>{"GET /api/v1/tree", "GET /api/v1/tree?course=alg-101"}),
            Targets());

  // JSON is one line: an array of id, kind, title and path objects.
  Expect(Run({"ls", "-o", "json", "/courses/Géométrie"}), 0,
         Line(R"([{"id":"sec-g1","kind":"section","title":"Triangles","path":"/courses/Géométrie/Triangles"}])"),
         "");
}

TEST_P(Navigation, TreeDrawsTheCoursesAndOneCourseWhole) {
  // Without a path, the tree of the root is drawn with the course names indented two spaces.
  Expect(Run({"tree"}), 0,
         Lines({"/", "  ├── Algèbre 1/", "  ├── Géométrie/", "  ├── Histoire/Géographie/",
                "  ├── Atelier/", "  └── Atelier/"}),
         "");
  EXPECT_EQ(std::vector<std::string>{"GET /api/v1/tree"}, Targets());

  Expect(Run({"tree", "-l", kAlgebra}), 0,
         Lines({kAlgebra,
                "├── Unité 1 — Nombres/",
                "│   ├── Introduction",
                "│   ├── Fractions/",
                "│   │   ├── Qu'est-ce qu'une fraction ?",
                "│   │   └── Fractions équivalentes",
                "│   └── Quiz : fractions/",
                "│       └── Questions",
                "├── Unité 2 — Équations/",
                "│   ├── Équations du premier degré/",
                "│   │   └── Résoudre ax + b = 0",
                "│   └── Systèmes 2/2/",
                "│       └── Méthode par substitution",
                "├── Plan du cours",
                "└── Révisions/",
                "    ├── Introduction",
                "    ├── introduction",
                "    └── Vidéo de synthèse"}),
         "");
  // One request for the course list and one for the course.
  EXPECT_EQ(2u, Targets().size());

  // -o given before the command word; the course is named by its id, and paths are built from
  // titles, so the course's path holds its "/".
  Expect(Run({"-o", "json", "tree", "/courses/hist-5"}), 0,
         Line(R"({"id":"hist-5","kind":"course","title":"Histoire/Géographie","path":"/courses/Histoire/Géographie","children":[)"
              R"({"id":"sec-h1","kind":"section","title":"Antiquité","path":"/courses/Histoire/Géographie/Antiquité","children":[)"
              R"({"id":"pg-h1-rome","kind":"page","title":"Rome","path":"/courses/Histoire/Géographie/Antiquité/Rome"}]}]})"),
         "");
}

// A service that lists a course within itself, without ETags, must not keep the walk
// going: each drawing loads the course once.
TEST_P(Navigation, ACourseListedWithinItselfIsDrawnAsALeaf) {
  // The course answers with itself inside itself, both at the top and nested at depth 1, to check
  // that drawing does not load it again.
  fake_->Always("GET", "/api/v1/tree?course=alg-101",
                TalvoFake::Answer::Json(200, R"({"entries":[)"
                                             R"({"kind":"course","id":"alg-101","title":"Encore"},)"
                                             R"({"kind":"section","id":"s1","title":"Unité"},)"
                                             R"({"kind":"course","depth":1,"id":"alg-101","title":"Toujours"}]})"));
  const std::vector<std::string> targets{"GET /api/v1/tree", "GET /api/v1/tree?course=alg-101"};
  // The direct runs are given temp_ as their data folder.
  const Environment data{{"XDG_DATA_HOME", temp_.string()}};
  const Outcome drawn = TalvoE2e::Run(TalvoArgv({"tree", kAlgebra}), {}, 30s, data);
  Expect(drawn, 0, Lines({kAlgebra, "├── Encore/", "└── Unité/", "    └── Toujours/"}), "");
  // Exactly the list and one load of the course, in both text and JSON output.
  EXPECT_EQ(targets, Targets());

  const Outcome json = TalvoE2e::Run(TalvoArgv({"-o", "json", "tree", kAlgebra}), {}, 30s, data);
  EXPECT_EQ(0, json.code);
  // The nested copy is a leaf whose path is built from its parents' titles.
  EXPECT_NE(std::string::npos, json.out.find(R"("title":"Toujours","path":")" + kAlgebra +
                                             R"(/Unité/Toujours"})"))
      << json.out;
  EXPECT_EQ(targets, Targets());
}

TEST_P(Navigation, CatPrintsPagesAndRefusesTheRest) {
  Expect(Run({"cat", kUnit1 + "/Introduction"}), 0, Line(kIntroText), "");
  const std::vector<TalvoFake::Recorded> requests = fake_->Requests();
  // The third request's body names the page and a focus with the course and page ids.
  ASSERT_EQ(3u, requests.size());
  // Both sides are parsed, so key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(
                R"({"page_id":"pg-a1-intro","focus":{"kind":"course","target_id":"alg-101",)"
                R"("path":{"course_id":"alg-101","page_id":"pg-a1-intro"}}})"),
            nlohmann::json::parse(requests[2].body));

  // Non-page and text-less pages exit 1 with the reason on stderr; in JSON the result goes to
  // stdout instead, with the same code.
  Expect(Run({"cat", "/courses/Géométrie"}), 1, "", Line("Not a page: /courses/Géométrie"));
  Expect(Run({"cat", kAlgebra + "/Révisions/Vidéo"}), 1, "",
         Line("This page has no text Talvo can show."));
  Expect(Run({"cat", kAlgebra + "/Révisions/Vidéo", "-o", "json"}), 1,
         Line(R"({"result":{"status":"unsupported"}})"), "");
}

TEST_P(Navigation, FindAndGrepExitCodes) {
  // The stars are stripped from the pattern before it is sent, and matching ignores case. Rows
  // give kind, id, title and the place in parentheses.
  Expect(Run({"find", "-name", "*fraction*"}), 0,
         Lines({"activity        act-a1-frac            Fractions  (Algèbre 1 › Unité 1 — Nombres)",
                "evaluation      eval-a1                Quiz : fractions  (Algèbre 1 › Unité 1 — Nombres)",
                "page            pg-a1-frac1            Qu'est-ce qu'une fraction ?  (Algèbre 1 › Unité 1 — Nombres › Fractions)",
                "page            pg-a1-frac2            Fractions équivalentes  (Algèbre 1 › Unité 1 — Nombres › Fractions)"}),
         "");
  EXPECT_EQ(std::vector<std::string>{"GET /api/v1/search?q=fraction&limit=50"}, Targets());

  // No match from find still exits 0, with "No match." on stderr; the course's id, found through
  // the list, narrows the search.
  Expect(Run({"find", "/courses/Géométrie", "-name", "fraction"}), 0, "", Line("No match."));
  EXPECT_EQ((std::vector<std::string>{"GET /api/v1/tree",
                                      "GET /api/v1/search?q=fraction&limit=50&course=geo-7"}),
            Targets());

  // Matching ignores case across accents, so ÉQUATION finds équation; each line is the course ›
  // page, then the matching line.
  Expect(Run({"grep", "-r", "ÉQUATION", kAlgebra}), 0,
         Lines({"Algèbre 1 › Résoudre ax + b = 0: Vérifier la solution dans l'équation de départ.",
                "Algèbre 1 › Méthode par substitution: Remplacer dans la seconde équation.",
                "Algèbre 1 › Plan du cours: Unité 2 : équations.",
                "Algèbre 1 › Introduction: Révisions : les nombres et les équations."}),
         "");
  // Unlike find, grep exits 1 when nothing matches.
  Expect(Run({"grep", "hypoténuse", "/courses/Algèbre 1"}), 1, "", Line("No match."));
  // A refused query exits 2 with text on stderr; in JSON it prints the refusal on stdout and exits
  // 1.
  Expect(Run({"grep", "x"}), 2, "", Line("Talvo refused: the query is too short"));
  Expect(Run({"-o", "json", "grep", "x"}), 1,
         Line(R"({"result":{"status":"refused","reason":"the query is too short"}})"), "");
  // find without arguments exits 1 and prints on stderr what --help prints on stdout.
  Expect(Run({"find"}), 1, "", Run({"--help"}).out);
}

TEST_P(Navigation, RepeatedLookupsInOneSessionAreConditional) {
  // One session on standard input runs the same listing twice; both listings must appear.
  const Outcome got = Run({}, "/ls /courses/geo-7\n/ls /courses/geo-7\n");
  EXPECT_EQ(0, got.code);
  const std::string listing = Line("Triangles/");
  const std::size_t first = got.out.find(listing);
  ASSERT_NE(std::string::npos, first) << got.out;
  EXPECT_NE(std::string::npos, got.out.find(listing, first + listing.size())) << got.out;
  std::vector<std::string> seen;
  for (const TalvoFake::Recorded& request : fake_->Requests()) {
    // Path with the If-None-Match value, or "-" when absent.
    seen.push_back(request.path + " " + request.Header("If-None-Match").value_or("-"));
  }
  // The first pair is unconditional; the repeated pair carries quoted tags from the first answers.
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("/api/v1/tree -", seen[0]);
  EXPECT_EQ("/api/v1/tree?course=geo-7 -", seen[1]);
  EXPECT_TRUE(seen[2].starts_with("/api/v1/tree \"")) << seen[2];
  EXPECT_TRUE(seen[3].starts_with("/api/v1/tree?course=geo-7 \"")) << seen[3];
}

TEST_P(Navigation, CdSavesTheLocationForLaterRuns) {
  // cd prints nothing; the later separate runs start from the place it saved.
  Expect(Run({"cd", kUnit1}), 0, "", "");
  Expect(Run({"pwd"}), 0, Line(kUnit1), "");
  Expect(Run({"ls"}), 0, Lines({"Introduction", "Fractions/", "Quiz : fractions/"}), "");
  Expect(Run({"cat", "intro"}), 0, Line(kIntroText), "");
  // ".." steps are resolved one by one, ending back at the course; pwd ignores the extra argument.
  Expect(Run({"cd", "../Révisions/.."}), 0, "", "");
  Expect(Run({"pwd", "ignored"}), 0, Line(kAlgebra), "");

  // A saved place that no longer resolves leaves the next run at the root, silently.
  TalvoFake::CourseList renamed = TalvoFake::SeedCourses();
  renamed.front().title = "Algèbre un";
  renamed.front().id = "alg-1";
  courses_->Replace(renamed);
  Expect(Run({"pwd"}), 0, Line("/"), "");
  Expect(Run({"ls"}), 0, Line("courses/"), "");
}

TEST_P(Navigation, PathsThatDoNotResolveFail) {
  Expect(Run({"ls", "/courses/Nowhere"}), 1, "", Line("No such place: /courses/Nowhere"));
  // A title holding "/" is matched segment by segment, so its path does not lead back.
  Expect(Run({"tree", "/courses/Histoire/Géographie"}), 1, "",
         Line("No such place: /courses/Histoire/Géographie"));
  // The same course is found by its id.
  Expect(Run({"ls", "/courses/hist-5"}), 0, Line("Antiquité/"), "");
  // The ambiguous name exits 1 and lists the matching ids.
  Expect(Run({"cd", "/courses/atelier"}), 1, "",
         Lines({"atelier is ambiguous; use one of these ids:",
                "  atelier-a                Atelier", "  atelier-b                Atelier"}));
  // The location is saved as a path of names; one that names two places cannot be restored
  // and the next run starts at the root, as for any location that no longer resolves.
  Expect(Run({"cd", "/courses/atelier-b"}), 0, "", "");
  // The place saved by the cd to atelier-b cannot be restored, so this run starts at the root.
  Expect(Run({"pwd"}), 0, Line("/"), "");
}

TEST_P(Navigation, BrowseOpensTheWebApplicationAtThePlace) {
  // The address carries the course and page ids of the place.
  const std::string link =
      std::string(TALVO_SERVICE_ORIGIN) + "/Talvo/?course=alg-101&tab=cours&page=pg-a1-intro";
  const std::string page = kUnit1 + "/Introduction";
  // The Windows build only reports success; no opener is observed here.
  if (GetParam() == Build::Windows) {
    Expect(Run({"browse", page}), 0, Line("Opened in Talvo."), "");
    return;
  }
  // A stand-in for the desktop opener that writes down the address it was given.
  const std::filesystem::path bin = temp_ / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened = temp_ / "opened";
  {
    // The script writes the address to a .tmp file and renames it, so the test sees either no file
    // or the whole address.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".tmp' && mv '"
           << opened.string() << ".tmp' '" << opened.string() << "'\n";
  }
  // owner_all makes the script executable for its owner.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The script's folder goes first in PATH, and DISPLAY is set so a desktop opener is tried.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  Expect(Run({"browse", page}, {}, {{"PATH", path}, {"DISPLAY", ":0"}}), 0, Line("Opened in Talvo."), "");
  // Up to 100 × 50 ms = 5 s, since the opener may finish after browse has returned.
  for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  std::ifstream in(opened);
  EXPECT_EQ(link, std::string(std::istreambuf_iterator<char>(in), {}));

  // With no display the browse exits 1 and prints the bare address to open.
  Expect(Run({"browse", "/courses"}, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), 1, "",
         Line("The browser could not open. Open this address: " + std::string(TALVO_SERVICE_ORIGIN) +
              "/Talvo/"));
}

// Each navigation test runs against both builds, named by BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, Navigation, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
