// The navigation commands over a scripted service: what each prints, on which stream, with
// which exit code, and which requests it sends; and the recognizer of navigation lines.
#include "course/navigation.h"

#include <gtest/gtest.h>

#include "course_fakes.h"
#include "private_data_folder.h"
#include "recording_out.h"
#include "service/api_error.h"
#include "shell/config.h"
#include "shell/messages.h"

namespace TalvoCli {
namespace {

using Testing::Line;
using Words = std::vector<std::string>;

// Each line maps to the words Navigation should return, or nullopt when it is not a navigation
// line. Command names match only in lower case and must be followed by a space, not a tab. cd and
// cat take the rest of the line as one word: surrounding spaces are trimmed, and one enclosing
// pair of quotes is stripped, so "\"\"" gives no argument. A quote without a partner stays in the
// word. ls splits off "-l" only before a space. grep and find split on spaces with quotes grouping
// words, and pwd takes no argument.
TEST(NavigationLine, RecognisedLinesGiveTheirWords) {
  struct Case {
    std::string line;
    std::optional<Words> want;
  } cases[] = {
      {"cd", Words{"cd"}},
      {"cd Unit 1", Words{"cd", "Unit 1"}},
      {"cd   \"Unit 1\"  ", Words{"cd", "Unit 1"}},
      {"cd \"\"", Words{"cd"}},
      {"cat \"a\" b\"", Words{"cat", "a\" b"}},
      {"cat \"", Words{"cat", "\""}},
      {"cat \"x", Words{"cat", "\"x"}},
      {"ls", Words{"ls"}},
      {"ls -l", Words{"ls", "-l"}},
      {"ls -l  Unit 1", Words{"ls", "-l", "Unit 1"}},
      {"ls -l \"My course\"", Words{"ls", "-l", "My course"}},
      {"ls -lx", Words{"ls", "-lx"}},
      {"ls -l\tx", Words{"ls", "-l\tx"}},
      {"tree -l /courses", Words{"tree", "-l", "/courses"}},
      {"pwd", Words{"pwd"}},
      {"grep", Words{"grep"}},
      {"grep -r \"two words\" Unit 1", Words{"grep", "-r", "two words", "Unit", "1"}},
      {"find", Words{"find"}},
      {"find -name alg*", Words{"find", "-name", "alg*"}},
      {"find Unit -name \"x y\"", Words{"find", "Unit", "-name", "x y"}},
      {"pwd x", std::nullopt},
      {"find the algebra course", std::nullopt},
      {"ls\t/courses", std::nullopt},
      {"LS", std::nullopt},
      {"Cd x", std::nullopt},
      {"browse", std::nullopt},
      {"what is in my course?", std::nullopt},
  };
  // The line is streamed after each check so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(c.want, Program::Navigation(c.line)) << c.line;
}

// Fold lowers case and drops accents, whether they are precomposed or combining. İ folds to a
// plain i, and sigma takes the simple mapping, so the final Σ stays σ. ß is kept, characters
// outside the basic plane pass through unchanged, and a tab stays.
TEST(NavigationFold, AccentsAndCaseFoldAway) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"École", "ecole"},
      {"e\u0301cole", "ecole"},
      {"ÅNGSTRÖM", "angstrom"},
      {"İstanbul", "istanbul"},    // I and a combining dot above
      {"ΣΑΣ", "σασ"},              // simple mapping: no final sigma
      {"Straße", "straße"},
      {"\U0001D400\U0001D167x", "\U0001D400\U0001D167x"},  // outside the basic plane: kept
      {"A\tB", "a\tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Program::Fold(c.text)) << c.text;
}

// The second course id holds a space, so requests naming it must carry it percent-encoded as
// c%202.
const std::string kCourses =
    R"({"courses":[{"id":"c1","title":"Algebra"},{"id":"c 2","title":"Géométrie"}]})";
// Unit 1 holds two pages whose titles differ only by case. The depth 1 activity is listed under
// Unit 1 by the tests below. Unit 10 has no pages and shares "Unit 1" as a prefix, so a name must
// match whole.
const std::string kAlgebra = R"({"entries":[
  {"kind":"section","id":"s1","title":"Unit 1","pages":[{"id":"p1","title":"Intro"},{"id":"p2","title":"intro"}]},
  {"kind":"activity","depth":1,"id":"a7","title":"Fractions","pages":[{"id":"p3","title":"Sommes"}]},
  {"kind":"section","id":"s2","title":"Unit 10"}]})";
// The focus that cat and grep send for page p1 of c1; the expected request bodies embed it
// verbatim.
const std::string kP1Focus =
    R"({"kind":"course","target_id":"c1","path":{"course_id":"c1","page_id":"p1"}})";

// Each test scripts the transport with the requests it expects, in order, and with their answers;
// the request count shows how many loads a command needed.
class NavigationTest : public ::testing::Test {
 protected:
  // English messages so the expected texts match.
  void SetUp() override { Messages::SetLang(std::string("en")); }
  void TearDown() override {
    // The transport's check of its scripted answers runs here so it covers every test.
    context_.transport.ExpectAllUsed();
    // Clears the saved place, which the one-shot cd test sets, so it cannot reach later tests.
    Config::Location.reset();
  }

  // Expect the loads a path from the root needs: the course list, then Algebra.
  void CoursesLoad() { context_.transport.Get("/api/v1/tree", kCourses); }
  // A path inside a course first loads the course list to find the course's id, then that course's
  // tree.
  void AlgebraLoad() {
    CoursesLoad();
    context_.transport.Get("/api/v1/tree?course=c1", kAlgebra);
  }
  // Moves the current place without saving it.
  void GoTo(const std::string& path) {
    // With true, cd changes Here but leaves Config::Location unset. A failing ASSERT returns from
    // this helper only, not from the test.
    ASSERT_EQ(0, Program::Command(Words{"cd", path}, true));
  }

  // A fresh recorder replaces the last one, so Out and Err hold only this run's output. false is
  // the one-shot form, which the cd test shows saves its place.
  int Run(const Words& words, bool json = false) {
    Program::JsonOut = json;
    out_.emplace();
    return Program::Command(words, false);
  }
  // Out and Err dereference out_, so they are valid only after a Run.
  std::string Out() const { return out_->Stdout(); }
  std::string Err() const { return out_->Stderr(); }
  // Ends each line with Line's platform line end, as the program writes it.
  std::string Lines(std::initializer_list<std::string> lines) const {
    std::string text;
    for (const std::string& line : lines) text += Line(line);
    return text;
  }
  // Only valid once at least one request has been sent.
  const Testing::SentRequest& LastRequest() const { return context_.transport.requests.back(); }
  std::size_t Sent() const { return context_.transport.requests.size(); }

  Testing::CourseContext context_;
  std::optional<Testing::RecordingOut> out_;
};

// Listing the root needs no request. Folders end in a slash, and pages show their id in brackets.
// The long form pads kind to 12 columns and id to 23, and it calls an activity "lesson". ls of a
// page prints only its title.
TEST_F(NavigationTest, LsListsShortLongAndJson) {
  EXPECT_EQ(0, Run({"ls"}));
  EXPECT_EQ(Line("courses/"), Out());

  CoursesLoad();
  EXPECT_EQ(0, Run({"ls", "/courses"}));
  EXPECT_EQ(Lines({"Algebra/", "Géométrie/"}), Out());

  AlgebraLoad();
  EXPECT_EQ(0, Run({"ls", "/courses/Algebra/Unit 1"}));
  EXPECT_EQ(Lines({"Intro  [p1]", "intro  [p2]", "Fractions/"}), Out());

  AlgebraLoad();
  // "-l" is also taken after the path.
  EXPECT_EQ(0, Run({"ls", "/courses/Algebra/Unit 1", "-l"}));
  EXPECT_EQ(Lines({"page        p1                     Intro",
                   "page        p2                     intro",
                   "lesson      a7                     Fractions/"}),
            Out());

  AlgebraLoad();
  EXPECT_EQ(0, Run({"ls", "/courses/Algebra/Unit 1/Fractions/Sommes"}));
  EXPECT_EQ(Line("Sommes"), Out());
  EXPECT_EQ("", Err());
}

// JSON gives an array of place objects with no children key. Its kind is "activity", not "lesson",
// and the courses folder has an empty id. A path may name a page by id (p1), yet its path is
// written with the title.
TEST_F(NavigationTest, LsJsonGivesShallowPlaceObjects) {
  EXPECT_EQ(0, Run({"ls"}, true));
  EXPECT_EQ(Line(R"([{"id":"","kind":"courses","title":"courses","path":"/courses"}])"), Out());

  AlgebraLoad();
  EXPECT_EQ(0, Run({"ls", "-l", "/courses/Algebra"}, true));
  EXPECT_EQ(Line(R"([{"id":"s1","kind":"section","title":"Unit 1","path":"/courses/Algebra/Unit 1"},)"
                 R"({"id":"s2","kind":"section","title":"Unit 10","path":"/courses/Algebra/Unit 10"}])"),
            Out());

  AlgebraLoad();
  EXPECT_EQ(0, Run({"ls", "/courses/Algebra/Unit 1/p1"}, true));
  EXPECT_EQ(Line(R"([{"id":"p1","kind":"page","title":"Intro","path":"/courses/Algebra/Unit 1/Intro"}])"),
            Out());
}

// cd into a course loads only the course list; the tree is fetched when ls runs, and again for
// every later command.
TEST_F(NavigationTest, LsWithOnlyDashLListsHereInLongForm) {
  CoursesLoad();
  GoTo("/courses/Algebra");
  context_.transport.Get("/api/v1/tree?course=c1", kAlgebra);
  EXPECT_EQ(0, Run({"ls", "-l"}));
  EXPECT_EQ(Lines({"section     s1                     Unit 1/",
                   "section     s2                     Unit 10/"}),
            Out());
  // A second "-l" is a path.
  context_.transport.Get("/api/v1/tree?course=c1", kAlgebra);
  // Only the first "-l" is an option. The second is resolved as a name, and its failure reaches
  // the caller as an ApiError whose body holds the unresolved word.
  try {
    Run({"ls", "-l", "-l"});
    FAIL() << "the second -l resolved";
  } catch (const ApiError& error) {
    EXPECT_EQ("no_such_path", error.Code);
    EXPECT_EQ(Json("-l"), error.Body);
  }
}

// Two requests in all: each tree loads the course list, and no course tree is fetched, so courses
// are drawn closed. The root drawing indents its branches by two spaces, while the /courses
// drawing starts at the margin.
TEST_F(NavigationTest, TreeOfRootAndCoursesListsCoursesWithoutOpeningThem) {
  CoursesLoad();
  EXPECT_EQ(0, Run({"tree"}));
  EXPECT_EQ(Lines({"/", "  \u251C\u2500\u2500 Algebra/", "  \u2514\u2500\u2500 Géométrie/"}), Out());
  CoursesLoad();
  EXPECT_EQ(0, Run({"tree", "-l", "/courses"}));
  EXPECT_EQ(Lines({"/courses", "\u251C\u2500\u2500 Algebra/", "\u2514\u2500\u2500 Géométrie/"}),
            Out());
  EXPECT_EQ(2u, Sent());
}

// Two requests, the course list and Algebra's tree, are enough to draw every level below the
// course.
TEST_F(NavigationTest, TreeOfACourseDrawsEverythingBelowWithOneLoad) {
  AlgebraLoad();
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra"}));
  EXPECT_EQ(Lines({"/courses/Algebra",
                   "├── Unit 1/",
                   "│   ├── Intro",
                   "│   ├── intro",
                   "│   └── Fractions/",
                   "│       └── Sommes",
                   "└── Unit 10/"}),
            Out());
  EXPECT_EQ(2u, Sent());

  AlgebraLoad();
  // The tree of a page is its path alone.
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra/Unit 1/Fractions/Sommes"}));
  EXPECT_EQ(Line("/courses/Algebra/Unit 1/Fractions/Sommes"), Out());
}

// This check only asks that the drawing under the course appears with nothing on stderr, in both
// output modes.
TEST_F(NavigationTest, AnEntryTheServiceCallsRootIsAnOrdinaryEntry) {
  // Only the real root stands for the courses folder below it; an entry of that kind has
  // no children to take the first of.
  const std::string course = R"({"entries":[{"kind":"root","id":"r1","title":"Odd"}]})";
  for (const bool json : {false, true}) {
    CoursesLoad();
    context_.transport.Get("/api/v1/tree?course=c1", course);
    EXPECT_EQ(0, Run({"tree", "/courses/Algebra/r1"}, json));
    EXPECT_NE(std::string::npos, Out().find("/courses/Algebra/")) << Out();
    EXPECT_EQ("", Err());
  }
}

// The root object needs no request and carries no children key. Courses below /courses appear
// closed, without children. An empty section gets "children":[], while pages never carry the key.
TEST_F(NavigationTest, TreeJsonIsTheDeepPlaceObject) {
  EXPECT_EQ(0, Run({"tree"}, true));
  EXPECT_EQ(Line(R"({"id":"","kind":"root","title":"","path":"/"})"), Out());

  CoursesLoad();
  EXPECT_EQ(0, Run({"tree", "/courses"}, true));
  EXPECT_EQ(Line(R"({"id":"","kind":"courses","title":"courses","path":"/courses","children":[)"
                 R"({"id":"c1","kind":"course","title":"Algebra","path":"/courses/Algebra"},)"
                 R"({"id":"c 2","kind":"course","title":"Géométrie","path":"/courses/Géométrie"}]})"),
            Out());

  AlgebraLoad();
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra"}, true));
  EXPECT_EQ(
      Line(R"({"id":"c1","kind":"course","title":"Algebra","path":"/courses/Algebra","children":[)"
           R"({"id":"s1","kind":"section","title":"Unit 1","path":"/courses/Algebra/Unit 1","children":[)"
           R"({"id":"p1","kind":"page","title":"Intro","path":"/courses/Algebra/Unit 1/Intro"},)"
           R"({"id":"p2","kind":"page","title":"intro","path":"/courses/Algebra/Unit 1/intro"},)"
           R"({"id":"a7","kind":"activity","title":"Fractions","path":"/courses/Algebra/Unit 1/Fractions","children":[)"
           R"({"id":"p3","kind":"page","title":"Sommes","path":"/courses/Algebra/Unit 1/Fractions/Sommes"}]}]},)"
           R"({"id":"s2","kind":"section","title":"Unit 10","path":"/courses/Algebra/Unit 10","children":[]}]})"),
      Out());
}

// Algebra lists itself, and a course c9 twice; c9 lists Algebra and itself. No answer
// carries an ETag, so every load would be a full request.
const std::string kLoopingAlgebra = R"({"entries":[
  {"kind":"course","id":"c1","title":"Again"},
  {"kind":"section","id":"s1","title":"Unit 1"},
  {"kind":"course","depth":1,"id":"c9","title":"Linked"},
  {"kind":"course","depth":1,"id":"c9","title":"Linked again"}]})";
// Its Back entry points at c1 and Self at c9, so only a rule against reopening a course can stop
// the walk.
const std::string kLinked = R"({"entries":[
  {"kind":"course","id":"c1","title":"Back"},
  {"kind":"course","id":"c9","title":"Self"},
  {"kind":"section","id":"s9","title":"Inner","pages":[{"id":"p9","title":"Page"}]}]})";

// Again (c1) stays closed because the walk is inside Algebra. Linked opens c9 with one request,
// and inside it Back and Self stay closed. Linked again names c9, which is already open, so it
// stays closed too. That makes three requests: the list, c1 and c9.
TEST_F(NavigationTest, TreeOpensEachCourseOnceAndNeverOneItIsInside) {
  CoursesLoad();
  context_.transport.Get("/api/v1/tree?course=c1", kLoopingAlgebra);
  context_.transport.Get("/api/v1/tree?course=c9", kLinked);
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra"}));
  EXPECT_EQ(Lines({"/courses/Algebra",
                   "├── Again/",
                   "└── Unit 1/",
                   "    ├── Linked/",
                   "    │   ├── Back/",
                   "    │   ├── Self/",
                   "    │   └── Inner/",
                   "    │       └── Page",
                   "    └── Linked again/"}),
            Out());
  // The course list, Algebra and c9: no course is fetched twice.
  EXPECT_EQ(3u, Sent());

  // Started below Algebra, the walk is still inside it: Back stays closed.
  CoursesLoad();
  context_.transport.Get("/api/v1/tree?course=c1", kLoopingAlgebra);
  context_.transport.Get("/api/v1/tree?course=c9", kLinked);
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra/Unit 1"}));
  EXPECT_EQ(Lines({"/courses/Algebra/Unit 1",
                   "├── Linked/",
                   "│   ├── Back/",
                   "│   ├── Self/",
                   "│   └── Inner/",
                   "│       └── Page",
                   "└── Linked again/"}),
            Out());
  // Three more requests than the first walk: the list, Algebra and c9 once each.
  EXPECT_EQ(6u, Sent());
}

// Closed courses carry no children key, matching the drawing, and the same three requests suffice.
TEST_F(NavigationTest, TreeJsonOpensWhatTheDrawingOpens) {
  CoursesLoad();
  context_.transport.Get("/api/v1/tree?course=c1", kLoopingAlgebra);
  context_.transport.Get("/api/v1/tree?course=c9", kLinked);
  EXPECT_EQ(0, Run({"tree", "/courses/Algebra"}, true));
  const std::string a = "/courses/Algebra";
  const std::string linked = a + "/Unit 1/Linked";
  EXPECT_EQ(
      Line(R"({"id":"c1","kind":"course","title":"Algebra","path":")" + a + R"(","children":[)"
           R"({"id":"c1","kind":"course","title":"Again","path":")" + a + R"(/Again"},)"
           R"({"id":"s1","kind":"section","title":"Unit 1","path":")" + a + R"(/Unit 1","children":[)"
           R"({"id":"c9","kind":"course","title":"Linked","path":")" + linked + R"(","children":[)"
           R"({"id":"c1","kind":"course","title":"Back","path":")" + linked + R"(/Back"},)"
           R"({"id":"c9","kind":"course","title":"Self","path":")" + linked + R"(/Self"},)"
           R"({"id":"s9","kind":"section","title":"Inner","path":")" + linked + R"(/Inner","children":[)"
           R"({"id":"p9","kind":"page","title":"Page","path":")" + linked + R"(/Inner/Page"}]}]},)"
           R"({"id":"c9","kind":"course","title":"Linked again","path":")" + a + R"(/Unit 1/Linked again"}]}]})"),
      Out());
  EXPECT_EQ(3u, Sent());
}

// cat of a course exits 1 with the message on stderr, and only the course list is fetched. In text
// mode, an ok status prints its text, and a missing text prints an empty line. An empty status, or
// no result at all, exits 1 with cat_unavailable. In JSON mode the answer is printed as received,
// and the exit code still follows the status.
TEST_F(NavigationTest, CatPrintsAPageAndRefusesOtherPlaces) {
  CoursesLoad();
  EXPECT_EQ(1, Run({"cat", "/courses/Algebra"}));
  EXPECT_EQ("", Out());
  EXPECT_EQ(Line("Not a page: /courses/Algebra"), Err());
  EXPECT_EQ(1u, Sent());

  struct Case {
    std::string answer;
    bool json;
    int code;
    std::string out, err;
  } cases[] = {
      {R"({"result":{"status":"ok","text":"Line 1\nLigne 2 é"}})", false, 0,
       Line("Line 1\nLigne 2 é"), ""},
      {R"({"result":{"status":"ok"}})", false, 0, Line(""), ""},
      {R"({"result":{"status":"empty"}})", false, 1, "", Line(Messages::T("cat_unavailable"))},
      {R"({})", false, 1, "", Line(Messages::T("cat_unavailable"))},
      {R"({"result":{"status":"ok","text":"x"}})", true, 0,
       Line(R"({"result":{"status":"ok","text":"x"}})"), ""},
      {R"({"result":{"status":"empty"}})", true, 1, Line(R"({"result":{"status":"empty"}})"), ""},
  };
  for (const Case& c : cases) {
    AlgebraLoad();
    context_.transport.On("POST", "/api/v1/reads/page_content", 200, c.answer);
    EXPECT_EQ(c.code, Run({"cat", "/courses/Algebra/Unit 1/p1"}, c.json)) << c.answer;
    EXPECT_EQ(c.out, Out()) << c.answer;
    EXPECT_EQ(c.err, Err()) << c.answer;
    // Every case sends the page id together with its focus.
    EXPECT_EQ(R"({"page_id":"p1","focus":)" + kP1Focus + "}", LastRequest().body);
  }
}

// A result that is not an object throws after the request, before anything is printed.
TEST_F(NavigationTest, CatOfAMalformedAnswerFailsWithoutOutput) {
  AlgebraLoad();
  context_.transport.On("POST", "/api/v1/reads/page_content", 200, R"({"result":"ok"})");
  EXPECT_THROW(Run({"cat", "/courses/Algebra/Unit 1/p1"}), std::runtime_error);
  EXPECT_EQ("", Out());
}

// Usage is printed with exit 1 unless "-name" is followed by a word, and nothing is sent.
TEST_F(NavigationTest, FindNeedsANameWordAndSendsNothingWithout) {
  for (const Words& words : {Words{"find"}, Words{"find", "x"}, Words{"find", "x", "-name"}}) {
    EXPECT_EQ(1, Run(words));
    EXPECT_EQ(Line(Messages::T("usage")), Err());
  }
  EXPECT_EQ(0u, Sent());
}

// From "*alg*été**" the query becomes "alg été": edge stars drop and an inner star becomes a
// space, sent as percent-encoded UTF-8 with limit 50. A context object prints "(course › parent)",
// skipping the empty activity and, here, the numeric classroom. A plain-string context prints
// nothing. Fields longer than their column are separated by one space. An item with only a
// classroom gets an indented "(3B)" line, and an empty group prints nothing.
TEST_F(NavigationTest, FindSendsTheQueryAndPrintsItemLines) {
  const std::string answer = R"({"groups":[
    {"items":[{"kind":"page","id":"p1","label":"Intro",
               "context":{"course":"Algebra","parent":"Unit 1","activity":"","classroom":7}},
              {"kind":"activité","id":"a7","label":"Fractions","context":"Algebra"}]},
    {"items":[{"kind":"a-kind-longer-than-15","id":"an-id-longer-than-22-units","label":"Long"},
              {"context":{"classroom":"3B"}}]},
    {}]})";
  context_.transport.Get("/api/v1/search?q=alg%20%C3%A9t%C3%A9&limit=50", answer);
  EXPECT_EQ(0, Run({"find", "-name", "*alg*été**"}));
  EXPECT_EQ(Lines({"page            p1                     Intro  (Algebra \u203A Unit 1)",
                   "activité        a7                     Fractions",
                   "a-kind-longer-than-15 an-id-longer-than-22-units Long",
                   "                                         (3B)"}),
            Out());
  EXPECT_EQ("", Err());
}

// The path may come before or after "-name"; a course path adds course= with its id. A query of
// only stars is sent empty. No match goes to stderr with exit 0. In JSON mode the answer is
// printed as received.
TEST_F(NavigationTest, FindTakesThePathFromEitherSideOfTheName) {
  // Inside a course the search names it; a query of stars alone is sent empty.
  for (const Words& words : {Words{"find", "/courses/Algebra", "-name", "* *"},
                             Words{"find", "-name", "* *", "/courses/Algebra"}}) {
    CoursesLoad();
    context_.transport.Get("/api/v1/search?q=&limit=50&course=c1", R"({"groups":[]})");
    EXPECT_EQ(0, Run(words));
    EXPECT_EQ("", Out());
    EXPECT_EQ(Line("No match."), Err());
  }
  CoursesLoad();
  context_.transport.Get("/api/v1/search?q=x&limit=50&course=c%202", R"({"groups":[]})");
  EXPECT_EQ(0, Run({"find", "-name", "x", "/courses/Géométrie"}, true));
  EXPECT_EQ(Line(R"({"groups":[]})"), Out());
  EXPECT_EQ("", Err());
}

// grep needs a query word; -r and -R are flags wherever they appear and are not sent.
TEST_F(NavigationTest, GrepUsageAndRecursionFlags) {
  for (const Words& words : {Words{"grep"}, Words{"grep", "-r", "-R"}}) {
    EXPECT_EQ(1, Run(words));
    EXPECT_EQ(Line(Messages::T("usage")), Err());
  }
  EXPECT_EQ(0u, Sent());

  // Above the courses the search covers everything the user can reach.
  context_.transport.On("POST", "/api/v1/reads/search_page_content", 200, R"({"result":{}})");
  EXPECT_EQ(1, Run({"grep", "-R", "été", "-r"}));
  EXPECT_EQ(R"({"args":{"query":"\u00E9t\u00E9","scope":"accessible"},"focus":null})",
            LastRequest().body);
  EXPECT_EQ(Line("No match."), Err());

  AlgebraLoad();
  context_.transport.On("POST", "/api/v1/reads/search_page_content", 200, R"({"result":{}})");
  // Under a page, focus names it and no scope is sent; words after the path are ignored.
  EXPECT_EQ(1, Run({"grep", "-r", "x y", "/courses/Algebra/Unit 1/p1", "ignored"}));
  EXPECT_EQ(R"({"args":{"query":"x y"},"focus":)" + kP1Focus + "}", LastRequest().body);
}

// Excerpt lines are trimmed of spaces and CR, blank lines drop, and only lines whose folded text
// holds the folded query are kept. An excerpt with no such line gives its first line, as Loose
// shows. Each line is prefixed "course › title: ", or "title: " when the course is missing or
// empty. Seven shows at most five lines per excerpt, and an empty excerpt prints nothing. "more"
// puts an ellipsis on stderr while the exit stays 0.
TEST_F(NavigationTest, GrepChoosesExcerptLinesHoldingTheFoldedQuery) {
  const std::string answer = R"({"result":{"status":"ok","more":true,"matches":[
    {"page":{"course":"Algebra","title":"Intro"},
     "excerpt":"  first line\n\nThe École is here\r\n  ecole again  \nnothing"},
    {"page":{"title":"Loose"},"excerpt":"no hit here\nnor here"},
    {"page":{"course":"","title":"Seven"},
     "excerpt":"ECOLE 1\nécole 2\necole 3\necole 4\necole 5\necole 6\necole 7"},
    {"excerpt":""}]}})";
  context_.transport.On("POST", "/api/v1/reads/search_page_content", 200, answer);
  EXPECT_EQ(0, Run({"grep", "ÉCOLE"}));
  EXPECT_EQ(Lines({"Algebra \u203A Intro: The École is here", "Algebra \u203A Intro: ecole again",
                   "Loose: no hit here", "Seven: ECOLE 1", "Seven: école 2", "Seven: ecole 3",
                   "Seven: ecole 4", "Seven: ecole 5"}),
            Out());
  EXPECT_EQ(Line("\u2026"), Err());
}

// A refusal exits 2 with its reason on stderr, but 1 in JSON mode with the answer on stdout. No
// match exits 1, and found matches exit 0.
TEST_F(NavigationTest, GrepExitCodesFollowTheAnswer) {
  const std::string refused = R"({"result":{"status":"refused","reason":"too broad"}})";
  const std::string found =
      R"({"result":{"status":"ok","matches":[{"page":{"title":"T"},"excerpt":"x"}]}})";
  struct Case {
    std::string answer;
    bool json;
    int code;
    std::string out, err;
  } cases[] = {
      {refused, false, 2, "", Line("Talvo refused: too broad")},
      {refused, true, 1, Line(refused), ""},
      {R"({"result":{"matches":[]}})", false, 1, "", Line("No match.")},
      {found, false, 0, Line("T: x"), ""},
      {found, true, 0, Line(found), ""},
  };
  for (const Case& c : cases) {
    context_.transport.On("POST", "/api/v1/reads/search_page_content", 200, c.answer);
    EXPECT_EQ(c.code, Run({"grep", "x"}, c.json)) << c.answer;
    EXPECT_EQ(c.out, Out()) << c.answer;
    EXPECT_EQ(c.err, Err()) << c.answer;
  }
}

// pwd ignores extra words. A bare cd returns to the root.
TEST_F(NavigationTest, CdMovesHereAndOnlyAOneShotCdSavesIt) {
  AlgebraLoad();
  GoTo("/courses/Algebra/Unit 1");
  EXPECT_EQ(0, Run({"pwd", "ignored"}));
  EXPECT_EQ(Line("/courses/Algebra/Unit 1"), Out());
  EXPECT_EQ(std::nullopt, Config::Location);

  EXPECT_EQ(0, Program::Command(Words{"cd"}, true));
  EXPECT_EQ("/", Program::Here->Path());

#ifndef _WIN32
  // The one-shot cd resolves "courses/géo" from the root to Géométrie, prints nothing, and saves
  // the place both in Config::Location and in terminal.json in the private data folder.
  Testing::PrivateDataFolder data;
  CoursesLoad();
  EXPECT_EQ(0, Run({"cd", "courses/géo"}));
  EXPECT_EQ("", Out());
  EXPECT_EQ("/courses/Géométrie", Program::Here->Path());
  EXPECT_EQ("/courses/Géométrie", Config::Location);
  EXPECT_TRUE(std::filesystem::exists(data.Folder() / "terminal.json"));
#endif
}

// An unknown name is thrown as ApiError rather than turned into an exit code.
TEST_F(NavigationTest, ResolutionErrorsReachTheCaller) {
  CoursesLoad();
  try {
    Run({"cat", "/courses/nope"});
    FAIL();
  } catch (const ApiError& error) {
    EXPECT_EQ("no_such_path", error.Code);
  }
}

// The root and the courses folder link to the bare site. Inside a course, the link adds the
// encoded course id and tab=cours, while the section id s/1 never appears. A page adds its encoded
// id.
TEST_F(NavigationTest, WebLinkNamesCourseAndPage) {
  EXPECT_EQ(std::string(Api::Origin) + "/Talvo/", Program::WebLink(*Program::Here));
  GoTo("/courses");
  EXPECT_EQ(std::string(Api::Origin) + "/Talvo/", Program::WebLink(*Program::Here));
  CoursesLoad();
  context_.transport.Get(
      "/api/v1/tree?course=c%202",
      R"({"entries":[{"kind":"section","id":"s/1","title":"Unité","pages":[{"id":"p 1"}]}]})");
  GoTo("/courses/Géométrie/Unité");
  EXPECT_EQ(std::string(Api::Origin) + "/Talvo/?course=c%202&tab=cours",
            Program::WebLink(*Program::Here));
  EXPECT_EQ(std::string(Api::Origin) + "/Talvo/?course=c%202&tab=cours&page=p%201",
            Program::WebLink(*Program::Here->Children->front()));
}

}  // namespace
}  // namespace TalvoCli
