// The course-tree cache: loading with conditional requests, the shape built from entry
// depths, path resolution, and the texts of the prompt and of listings.
#include "course/places.h"

#include <gtest/gtest.h>

#include "course_fakes.h"
#include "service/api_error.h"
#include "text/unicode.h"

namespace TalvoCli {
namespace {

using Testing::FakeTransport;

// Four courses: the one without an id is dropped on load, c2 has no title and is named by its id,
// and the accented title is what the prefix lookup "géo" reaches in ResolveWalksSegments.
const std::string kCourses =
    R"({"courses":[{"id":"c1","title":"Algebra"},{"id":"c2"},{"title":"no id"},)"
    R"({"id":"geo-2024","title":"Géométrie"}]})";

// Depths 0, 1, 1, 0, 2; an entry without kind, one without depth, loose pages between.
const std::string kAlgebra = R"({"entries":[
  {"kind":"section","depth":0,"id":"s1","title":"Unit 1","pages":[{"id":"p1","title":"Intro"}]},
  {"depth":1,"id":"a1","title":"Intro"},
  {"kind":"evaluation","depth":1,"id":"e1","title":"Quiz"},
  {"kind":"section","depth":0,"id":"s2","title":"Unit 10"},
  {"kind":"activity","depth":2,"id":"a2","title":"Deep","pages":[{"id":"p2"},{"title":"no id"}]},
  {"kind":"loose","depth":3,"pages":[{"id":"p9","title":"Syllabus"}]},
  {"kind":"chapter","id":"x1","title":"No depth"}
]})";

// The tree below a node in one line: name, then the children in braces.
std::string Shape(const Node& node) {
  // Prints the node's name and kind, then recurses into the children in order. A node whose
  // Children is unset (never loaded) prints the same as one loaded empty, so Shape alone cannot
  // tell the two apart.
  std::string text = node.Name() + "(" + node.Kind + ")";
  if (!node.Children || node.Children->empty()) return text;
  text += " {";
  for (std::size_t i = 0; i < node.Children->size(); ++i) {
    if (i > 0) text += ", ";
    text += Shape(*(*node.Children)[i]);
  }
  return text + "}";
}

// Each test gets a fresh fake transport, an Api made by SignedInApi over it, and a Places cache
// over that Api.
class PlacesTest : public ::testing::Test {
 protected:
  PlacesTest() : api_(Testing::SignedInApi(http_)), places_(*api_) {}
  // Checks after every test that the queued answers were used, so each test queues one answer per
  // request its loads send.
  void TearDown() override { http_.ExpectAllUsed(); }

  // The courses folder is Root's first child (MakingTheCacheSendsNothing shows it is the only
  // one); its Children stay unset until loaded.
  Node& Folder() { return *places_.Root.Children->front(); }
  // The courses folder loaded, and the course of that id.
  Node& Course(const std::string& id) {
    // Precondition: the folder was loaded, since Children is dereferenced without a check. Courses
    // are matched by Id, not title, and a missing one throws rather than giving null.
    for (Node* course : *Folder().Children) {
      if (course->Id == id) return *course;
    }
    throw std::logic_error("no course " + id);
  }
  // Queues the course list, loads the folder, then queues and loads course c1: two requests, which
  // ForgetReloadsTheCourseUnconditionally counts on.
  Node& LoadAlgebra() {
    http_.Get("/api/v1/tree", kCourses);
    places_.Load(Folder());
    http_.Get("/api/v1/tree?course=c1", kAlgebra);
    Node& algebra = Course("c1");
    places_.Load(algebra);
    return algebra;
  }

  // Members are built in declaration order, and the initializer list hands each one the member
  // above it, so http_ must stay above api_ and api_ above places_.
  FakeTransport http_;
  std::unique_ptr<Api> api_;
  Places places_;
};

// A fresh cache already holds Root and the courses folder but has asked the service for nothing.
TEST_F(PlacesTest, MakingTheCacheSendsNothing) {
  EXPECT_EQ("(root) {courses(courses)}", Shape(places_.Root));
  EXPECT_FALSE(Folder().Children.has_value());
  EXPECT_TRUE(http_.requests.empty());
}

// Trace of kAlgebra: Unit 1's own page comes before its depth-1 entries; the entry without kind
// becomes an activity; Deep, at depth 2 under a depth-0 section, lands one level down under Unit
// 10; the loose entry adds only its page, at course level; the entry without depth sits at the
// top.
TEST_F(PlacesTest, EntriesNestByDepth) {
  Node& algebra = LoadAlgebra();
  EXPECT_EQ(
      "Algebra(course) {Unit 1(section) {Intro(page), Intro(activity), Quiz(evaluation)}, "
      "Unit 10(section) {Deep(activity) {p2(page)}}, Syllabus(page), No depth(chapter)}",
      Shape(algebra));
  // Courses and pages without an id are left out; a course without a title goes by its id.
  std::vector<std::string> names;
  for (const Node* course : *Folder().Children) names.push_back(course->Name());
  EXPECT_EQ((std::vector<std::string>{"Algebra", "c2", "Géométrie"}), names);
  // The course's second child is Unit 10, and Deep is its only child.
  const Node& deep = *(*(*algebra.Children)[1]->Children)[0];
  EXPECT_EQ("/courses/Algebra/Unit 10/Deep", deep.Path());
  // Nodes below a course carry that course's id, here two levels down.
  EXPECT_EQ("c1", deep.Course);
  EXPECT_EQ("/api/v1/tree?course=c1", http_.requests.back().Path());
}

// Depths far outside any real tree, including values past the signed 64-bit range, are clamped.
// The course id is percent-encoded as UTF-8 in the query.
TEST_F(PlacesTest, DepthsOutOfRangeAreClamped) {
  http_.Get("/api/v1/tree", R"({"courses":[{"id":"c/1 é","title":"Odd"}]})");
  places_.Load(Folder());
  http_.Get("/api/v1/tree?course=c%2F1%20%C3%A9", R"({"entries":[
    {"depth":-1,"id":"neg","title":"Negative"},
    {"depth":5000000000,"id":"big","title":"Big"},
    {"depth":18446744073709551615,"id":"max","title":"Max"},
    {"depth":-9223372036854775808,"id":"min","title":"Min"}]})");
  Node& odd = *Folder().Children->front();
  places_.Load(odd);
  // Negative goes to the top, Big and Max each one level under the entry before, and Min back to
  // the top.
  EXPECT_EQ("Odd(course) {Negative(activity) {Big(activity) {Max(activity)}}, Min(activity)}",
            Shape(odd));
}

// Load and ChildrenOf both request the list. A 304 keeps the nodes, so the pointers match. The
// first request has no condition; the second sends the ETag stored from the first answer.
TEST_F(PlacesTest, UnchangedAnswerKeepsTheSameNodes) {
  http_.Get("/api/v1/tree", kCourses, "\"v1\"");
  places_.Load(Folder());
  const std::vector<Node*> before = *Folder().Children;
  http_.On("GET", "/api/v1/tree", 304, "", "\"v1\"");
  EXPECT_EQ(before, places_.ChildrenOf(Folder()));
  EXPECT_EQ(std::nullopt, http_.requests[0].Condition());
  EXPECT_EQ("\"v1\"", http_.requests[1].Condition());

  // An answer without an ETag keeps the stored one for the next condition.
  http_.Get("/api/v1/tree", kCourses);
  places_.Load(Folder());
  // A full answer replaces every node, so the pointers differ even though the text is the same.
  EXPECT_NE(before, *Folder().Children);
  http_.On("GET", "/api/v1/tree", 304);
  places_.Load(Folder());
  EXPECT_EQ("\"v1\"", http_.requests[3].Condition());
}

// Collect frees nodes no longer reachable, except the held node and what it needs. The node count
// across 200 reloads stays under a bound.
TEST_F(PlacesTest, ReplacedListsAreFreedButAHeldPlaceStaysWhole) {
  Node& algebra = LoadAlgebra();
  Node* held = algebra.Children->at(1);  // Unit 10, with Deep below it
  const std::size_t alive = places_.Nodes();
  // A service without ETags answers every lookup in full: each load makes new nodes.
  std::size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    http_.Get("/api/v1/tree", kCourses);
    places_.Load(Folder());
    // Collect takes the node the caller still holds, so that node and its chain survive the sweep.
    places_.Collect(held);
    most = std::max(most, places_.Nodes());
  }
  // The bound depends on the tree's size, not on the 200 iterations, so nodes from replaced lists
  // must be freed.
  EXPECT_LE(most, 2 * alive + 64 + 3);
  // The held place, its parents and what they hold are intact (the sanitizers would see a
  // freed node here).
  EXPECT_EQ("/courses/Algebra/Unit 10", held->Path());
  EXPECT_EQ("Unit 1(section) {Intro(page), Intro(activity), Quiz(evaluation)}",
            Shape(*held->Parent->Children->at(0)));
  EXPECT_EQ("Deep(activity)", Shape(*held->Children->at(0)).substr(0, 14));
}

// Conditions belong to the course node that was loaded, not only to the stored tag. After the
// course list is replaced, the new c1 node sends no condition, even though a tag for c1 is stored.
TEST_F(PlacesTest, NewCourseListSendsNoConditionForItsCourses) {
  http_.Get("/api/v1/tree", kCourses, "\"list1\"");
  places_.Load(Folder());
  http_.Get("/api/v1/tree?course=c1", kAlgebra, "\"alg1\"");
  places_.Load(Course("c1"));
  Node& oldAlgebra = Course("c1");
  http_.On("GET", "/api/v1/tree?course=c1", 304);
  places_.Load(oldAlgebra);
  // The same node loaded again sends its course's ETag.
  EXPECT_EQ("\"alg1\"", http_.requests.back().Condition());

  http_.Get("/api/v1/tree", kCourses, "\"list2\"");
  places_.Load(Folder());
  Node& newAlgebra = Course("c1");
  ASSERT_NE(&oldAlgebra, &newAlgebra);
  http_.Get("/api/v1/tree?course=c1", kAlgebra, "\"alg1\"");
  places_.Load(newAlgebra);
  EXPECT_EQ(std::nullopt, http_.requests.back().Condition());
  // Tags are keyed by course id, and by "courses" for the course list; the later full answer
  // stores its tag again.
  EXPECT_EQ("\"alg1\"", places_.Tags.at("c1"));
  EXPECT_EQ("\"list2\"", places_.Tags.at("courses"));
}

// Reloading a course with no entries empties its list, yet a node taken from the old list keeps
// its parent chain and siblings.
TEST_F(PlacesTest, HeldNodeOutlivesTheListThatHeldIt) {
  Node& algebra = LoadAlgebra();
  // Unit 1's second child: the depth-1 activity Intro, not its page.
  Node* intro = (*(*algebra.Children)[0]->Children)[1];
  http_.Get("/api/v1/tree?course=c1", R"({"entries":[]})");
  places_.Load(algebra);
  EXPECT_TRUE(algebra.Children->empty());
  EXPECT_EQ("/courses/Algebra/Unit 1/Intro", intro->Path());
  EXPECT_EQ("Unit 1(section) {Intro(page), Intro(activity), Quiz(evaluation)}",
            Shape(*intro->Parent));
}

// A service error and two malformed answers each throw. None of them changes the children or the
// tags, not even with the ETags those answers carried.
TEST_F(PlacesTest, FailedOrMalformedLoadChangesNothing) {
  Node& algebra = LoadAlgebra();
  const std::vector<Node*> before = *algebra.Children;
  const std::map<std::string, std::string> tags = places_.Tags;

  http_.On("GET", "/api/v1/tree?course=c1", 500, R"({"code":"server_error"})", "\"e\"");
  try {
    places_.Load(algebra);
    FAIL() << "no error";
  } catch (const ApiError& error) {
    EXPECT_EQ("server_error", error.Code);
  }
  http_.Get("/api/v1/tree?course=c1",
            R"({"entries":[{"id":"ok","title":"fine"},{"depth":"1","id":"x"}]})", "\"bad\"");
  EXPECT_THROW(places_.Load(algebra), std::runtime_error);
  http_.Get("/api/v1/tree?course=c1", R"({"entries":[{"id":7}]})");
  // An id given as a number is rejected the same way.
  EXPECT_THROW(places_.Load(algebra), std::runtime_error);

  EXPECT_EQ(before, *algebra.Children);
  EXPECT_EQ(tags, places_.Tags);
}

// Forgetting Root or the folder sends nothing. Forgetting a node inside a course reloads that
// course without a condition, replaces the node, and returns the node now at the same place.
TEST_F(PlacesTest, ForgetReloadsTheCourseUnconditionally) {
  Node& algebra = LoadAlgebra();
  // A stored tag, so the unconditional request below shows that Forget ignores it.
  places_.Tags["c1"] = "\"alg1\"";
  places_.Forget(places_.Root);
  places_.Forget(Folder());
  EXPECT_EQ(2u, http_.requests.size());

  Node* page = (*(*algebra.Children)[0]->Children)[0];
  http_.Get("/api/v1/tree?course=c1", kAlgebra, "\"alg2\"");
  Node& same = places_.Forget(*page);
  EXPECT_EQ(std::nullopt, http_.requests.back().Condition());
  EXPECT_EQ("\"alg2\"", places_.Tags.at("c1"));
  EXPECT_NE(page, (*(*algebra.Children)[0]->Children)[0]);
  // The replaced page node still answers its old path.
  EXPECT_EQ("/courses/Algebra/Unit 1/Intro", page->Path());
  // The place is given back as it stands in the reloaded course; a place gone keeps the node.
  EXPECT_EQ((*(*algebra.Children)[0]->Children)[0], &same);
  Node* deep = (*(*algebra.Children)[1]->Children)[0];
  // The reload drops Deep, so Forget gives back the old node itself.
  http_.Get("/api/v1/tree?course=c1", R"({"entries":[{"kind":"section","id":"s1","title":"Unit 1"}]})");
  EXPECT_EQ(deep, &places_.Forget(*deep));
}

// The service lists course c1 inside itself, and inside c2 which c1 lists.
TEST_F(PlacesTest, AnEntryOfTheCoursesKindIsNoCourseList) {
  Node& algebra = LoadAlgebra();
  http_.Get("/api/v1/tree?course=c1", R"({"entries":[{"kind":"courses","id":"x1","title":"All"}]})");
  places_.Load(algebra);
  const std::size_t sent = http_.requests.size();
  Node& entry = *algebra.Children->front();
  EXPECT_TRUE(places_.ChildrenOf(entry).empty());
  EXPECT_EQ(sent, http_.requests.size());
}

// A course entry whose id matches a course above it is a leaf: Again (c1 in c1), Back (c1 in c2 in
// c1) and Self (c2 in c2) load nothing. Other, which is c2 inside c1, does load its own course.
TEST_F(PlacesTest, ACourseWithinItselfIsALeafAndLoadsNothing) {
  const std::string c1 = R"({"entries":[{"kind":"course","id":"c1","title":"Again"},)"
                         R"({"kind":"course","id":"c2","title":"Other"}]})";
  const std::string c2 = R"({"entries":[{"kind":"course","id":"c1","title":"Back"},)"
                         R"({"kind":"section","id":"s1","title":"Unit"},)"
                         R"({"kind":"course","depth":1,"id":"c2","title":"Self"}]})";
  http_.Get("/api/v1/tree", kCourses);
  places_.Load(Folder());
  http_.Get("/api/v1/tree?course=c1", c1);
  Node& algebra = Course("c1");
  places_.Load(algebra);
  Node& again = *(*algebra.Children)[0];
  Node& other = *(*algebra.Children)[1];
  http_.Get("/api/v1/tree?course=c2", c2);
  places_.Load(other);
  EXPECT_EQ("Other(course) {Back(course), Unit(section) {Self(course)}}", Shape(other));
  const std::size_t sent = http_.requests.size();

  // Loading a leaf and asking for its children both send nothing, as the unchanged count after the
  // loop shows.
  for (Node* leaf : {&again, (*other.Children)[0], (*(*other.Children)[1]->Children)[0]}) {
    places_.Load(*leaf);
    EXPECT_TRUE(places_.ChildrenOf(*leaf).empty()) << leaf->Path();
  }
  EXPECT_EQ(sent, http_.requests.size());
  // Resolving loads Algebra once per lookup through it, never the entry named after it.
  http_.Get("/api/v1/tree?course=c1", c1);
  EXPECT_EQ("/courses/Algebra/Again", places_.Resolve(algebra, "Again").Path());
  http_.Get("/api/v1/tree?course=c1", c1);
  EXPECT_THROW(places_.Resolve(algebra, "Again/Again"), ApiError);
  EXPECT_EQ(sent + 2, http_.requests.size());

  // Forgetting from the leaf reloads the course it sits in.
  http_.Get("/api/v1/tree?course=c1", c1);
  places_.Forget(again);
  EXPECT_EQ("/api/v1/tree?course=c1", http_.requests.back().Path());
}

// Blank paths, ".", ".." and "/" move without lookups. Quotes around the path are dropped, and
// empty quotes count for nothing. Names match ignoring case and by prefix, empty segments are
// skipped, and a lookup through a course reloads that course once.
TEST_F(PlacesTest, ResolveWalksSegments) {
  Node& algebra = LoadAlgebra();
  Node& unit1 = *(*algebra.Children)[0];
  struct Case {
    Node* start;
    std::optional<std::string_view> path;
    int loads;  // 1: the course list; 2: and Algebra's contents
    std::string want;
  } cases[] = {
      {&unit1, std::nullopt, 0, "/courses/Algebra/Unit 1"},
      {&unit1, "", 0, "/courses/Algebra/Unit 1"},
      {&unit1, " \t\u3000", 0, "/courses/Algebra/Unit 1"},
      {&unit1, ".", 0, "/courses/Algebra/Unit 1"},
      {&unit1, "/", 0, "/"},
      {&places_.Root, "..", 0, "/"},
      {&places_.Root, "/courses/../courses", 0, "/courses"},
      {&unit1, "\"/courses\"", 0, "/courses"},
      {&unit1, "\"\"/courses", 0, "/courses"},
      {&unit1, "../Unit 10/./Deep", 1, "/courses/Algebra/Unit 10/Deep"},
      {&places_.Root, "courses//algebra", 1, "/courses/Algebra"},
      {&places_.Root, "/courses/Algebra/unit 1/quiz", 2, "/courses/Algebra/Unit 1/Quiz"},
      {&places_.Root, "/courses/géo", 1, "/courses/Géométrie"},
  };
  for (const Case& c : cases) {
    const std::size_t sent = http_.requests.size();
    // From Root the first lookup is in the course list; from Unit 1 it is in course c1. A case
    // that goes deeper from Root also needs Algebra's contents.
    if (c.loads >= 1 && c.start != &unit1) http_.Get("/api/v1/tree", kCourses);
    if (c.loads >= 1 && c.start == &unit1) http_.Get("/api/v1/tree?course=c1", kAlgebra);
    if (c.loads >= 2) http_.Get("/api/v1/tree?course=c1", kAlgebra);
    EXPECT_EQ(c.want, places_.Resolve(*c.start, c.path).Path()) << c.path.value_or("(none)");
    // The request count checks that no case loads more than its loads column says.
    EXPECT_EQ(sent + c.loads, http_.requests.size()) << c.path.value_or("(none)");
  }
}

// The Body of no_such_path is the path as the user typed it, with its quotes and spaces kept. The
// padded dots are looked up as a name in the course list, not taken as a step up.
TEST_F(PlacesTest, UnknownSegmentIsNoSuchPathWithThePathAsTyped) {
  for (const std::string path : {"nothing", "\"/courses/Nope\"", " .. "}) {
    if (path != "nothing") http_.Get("/api/v1/tree", kCourses);
    try {
      places_.Resolve(path == "nothing" ? places_.Root : Folder(), path);
      FAIL() << path;
    } catch (const ApiError& error) {
      EXPECT_EQ("no_such_path", error.Code);
      EXPECT_EQ(0, error.Status);
      EXPECT_EQ(Json(path), error.Body);
    }
  }
}

// An exact match wins over a prefix: "unit 1" finds Unit 1 though Unit 10 starts with it too.
// Titles compare ignoring case with simple folding (ſ matches s, but ß does not become SS). Ids
// keep case, so "UNIT" finds Other by id, while "unit" and "Sec-1" do not match an id.
TEST_F(PlacesTest, ChildMatchesExactlyThenByPrefix) {
  http_.Get("/api/v1/tree", R"({"courses":[{"id":"c1","title":"Algebra"}]})");
  places_.Load(Folder());
  http_.Get("/api/v1/tree?course=c1", R"({"entries":[
    {"kind":"section","id":"sec-100","title":"Unit 1"},
    {"kind":"section","id":"sec-200","title":"Unit 10"},
    {"kind":"section","id":"","title":"ſtraße"},
    {"kind":"section","id":"UNIT","title":"Other"}]})");
  Node& algebra = Course("c1");
  places_.Load(algebra);
  // Each lookup loads the course again; an unchanged answer is enough.
  struct Case {
    std::string segment;
    std::string want;  // the title found, "" for nothing, "ambiguous: ..." for the error
  } cases[] = {
      {"unit 1", "Unit 1"},
      {" Unit 10 ", "Unit 10"},
      {"UNIT", "Other"},
      {"unit", "ambiguous: Unit 1, Unit 10"},
      {"sec", ""},
      {"sec-", "ambiguous: Unit 1, Unit 10"},
      {"sec-1", "Unit 1"},
      {"Sec-1", ""},
      {"STRASSE", ""},
      {"STRAßE", "ſtraße"},
      {"   ", "ſtraße"},
      {"Unit 2", ""},
  };
  for (const Case& c : cases) {
    http_.On("GET", "/api/v1/tree?course=c1", 304);
    std::string got;
    try {
      const Node* child = places_.Child(algebra, c.segment);
      got = child ? child->Title : "";
    } catch (const ApiError& error) {
      ASSERT_EQ("ambiguous", error.Code);
      // The error carries the segment trimmed, and the candidates in list order.
      EXPECT_EQ(Unicode::Trim(c.segment), error.Body->at("segment").get<std::string>());
      got = "ambiguous: ";
      for (const Json& candidate : error.Body->at("candidates")) {
        // got ends in a space only before the first candidate, so commas go only between titles.
        if (got.back() != ' ') got += ", ";
        got += candidate.at("title").get<std::string>();
      }
    }
    EXPECT_EQ(c.want, got) << c.segment;
  }
}

TEST_F(PlacesTest, AmbiguousErrorListsIdTitleKind) {
  Node a;
  a.Kind = "page";
  a.Id = "p1";
  Node b;
  b.Kind = "course";
  b.Id = "c9";
  // A candidate without a title shows its id as its title; the error has status 0.
  const ApiError error = Places::Ambiguous("x", {&a, &b});
  EXPECT_EQ(
      R"({"segment":"x","candidates":[{"id":"p1","title":"p1","kind":"page"},)"
      R"({"id":"c9","title":"c9","kind":"course"}]})",
      JsonText::WriteRelaxed(*error.Body));
  EXPECT_EQ(0, error.Status);
}

// A chain of hand-made nodes below the courses folder, one per name.
class Chain {
 public:
  // Builds root, then a courses folder with an empty title, then one node per pair, each the child
  // of the one before. The unique_ptrs keep Parent pointers valid as the vector grows. Children
  // are never set, so the chain links only upward.
  explicit Chain(std::initializer_list<std::pair<std::string, std::string>> kindsAndNames) {
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->Kind = "root";
    Push("courses", "");
    for (const auto& [kind, name] : kindsAndNames) Push(kind, name);
  }
  const Node& Last() const { return *nodes_.back(); }

 private:
  void Push(const std::string& kind, const std::string& title) {
    auto node = std::make_unique<Node>();
    node->Kind = kind;
    node->Title = title;
    // Every node shares the id "id"; the text tests read only titles and kinds.
    node->Id = "id";
    node->Parent = nodes_.back().get();
    nodes_.push_back(std::move(node));
  }
  std::vector<std::unique_ptr<Node>> nodes_;
};

TEST(PlacesText, ShortShowsTheWholePathUpTo48Units) {
  // "/courses/" (9) + "Éléments" (8) + "/" + "Unité" (5) + "/" = 24 units, many more bytes.
  const std::string theorem = "Théorème";
  const std::string fits = theorem + std::string(16, 'x');      // 24 units: path of 48
  const std::string over = theorem + std::string(17, 'x');      // 25 units: path of 49
  const Chain at48({{"course", "Éléments"}, {"section", "Unité"}, {"page", fits}});
  const Chain at49({{"course", "Éléments"}, {"section", "Unité"}, {"page", over}});
  EXPECT_EQ("/courses/Éléments/Unité/" + fits, Places::Short(at48.Last()));
  // One unit over: the path keeps only the last two names behind a leading ellipsis, and the last
  // name is clipped to 24 units (23 plus the ellipsis).
  EXPECT_EQ("\u2026/Unité/" + theorem + std::string(15, 'x') + "\u2026",
            Places::Short(at49.Last()));

  const std::string longTitle = "Introduction à l'analyse numérique et matricielle";
  const Chain course({{"course", longTitle}});
  // A course alone: the courses folder is cut off and the title is clipped the same way.
  EXPECT_EQ("\u2026/Introduction à l'analys\u2026", Places::Short(course.Last()));
}

// Clip counts UTF-16 units, not bytes: é is one unit and an emoji two. Past 24 units it keeps 23
// and adds the one-unit ellipsis, and it moves the cut back rather than split a surrogate pair.
TEST(PlacesText, ClipKeepsAtMost24UnitsAndNeverHalfAPair) {
  const std::string x22(22, 'x');
  struct Case {
    std::string text, want;
  } cases[] = {
      {std::string(24, 'a'), std::string(24, 'a')},
      {std::string(25, 'a'), std::string(23, 'a') + "\u2026"},
      {std::string(12, 'a') + std::string(12, 'a').replace(0, 1, "é"),
       std::string(12, 'a') + std::string(12, 'a').replace(0, 1, "é")},
      {x22 + "\U0001F600", x22 + "\U0001F600"},                  // 24 units, kept whole
      {x22 + "\U0001F600y", x22 + "\u2026"},                     // the pair would be cut: cut before it
      {std::string(21, 'x') + "\U0001F600yy", std::string(21, 'x') + "\U0001F600\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Places::Clip(c.text)) << c.text;
}

// The short listing shows titles and adds "/" to sections, activities and evaluations. It adds the
// id in brackets when another title in the list is equal ignoring case, accented letters included,
// and shows an untitled page by its id. The long listing puts the label and the id in padded
// columns; an id longer than its column pushes the title right by one space.
TEST(PlacesText, ListingMarksNamesThatRepeatIgnoringCase) {
  const auto make = [](std::string kind, std::string id, std::string title) {
    Node node;
    node.Kind = std::move(kind);
    node.Id = std::move(id);
    node.Title = std::move(title);
    return node;
  };
  Node nodes[] = {
      make("page", "p1", "Intro"),      make("page", "p2", "intro"),
      make("section", "s1", "Unit 1"),  make("activity", "a7", "Lesson"),
      make("page", "p3", "École"),      make("evaluation", "e1", "école"),
      make("page", "a-very-long-page-id-0001", ""),
  };
  std::vector<Node*> list;
  for (Node& node : nodes) list.push_back(&node);

  std::vector<std::string> lines;
  for (const std::string& line : Places::Listing(list, false)) lines.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"Intro  [p1]", "intro  [p2]", "Unit 1/", "Lesson/",
                                      "École  [p3]", "école/  [e1]", "a-very-long-page-id-0001"}),
            lines);

  lines.clear();
  for (const std::string& line : Places::Listing(list, true)) lines.push_back(line);
  EXPECT_EQ((std::vector<std::string>{
                "page        p1                     Intro",
                "page        p2                     intro",
                "section     s1                     Unit 1/",
                "lesson      a7                     Lesson/",
                "page        p3                     École",
                "evaluation  e1                     école/",
                "page        a-very-long-page-id-0001 a-very-long-page-id-0001",
            }),
            lines);
  // Label renames only the exact kind "activity"; other spellings pass through.
  EXPECT_EQ("lesson", Places::Label("activity"));
  EXPECT_EQ("Activity", Places::Label("Activity"));
}

// Root's name is empty and its path is "/". Titles join into paths unescaped, so a slash in a
// title reads as two levels. Focus is absent for root and the folder; otherwise it always targets
// the course, adding the node id under a key chosen by kind, with evaluation sharing activity_id
// and other kinds adding none.
TEST(NodeText, NamesPathsAndFocus) {
  const Chain algebra({{"course", "Algebra"}});
  Node root;
  root.Kind = "root";
  EXPECT_EQ("", root.Name());
  EXPECT_EQ("/", root.Path());
  EXPECT_EQ(std::nullopt, root.Focus());
  const Node& folder = *algebra.Last().Parent;
  EXPECT_EQ("courses", folder.Name());
  EXPECT_EQ("/courses", folder.Path());
  EXPECT_EQ(std::nullopt, folder.Focus());
  const Chain lesson({{"course", "Algebra"}, {"section", "Unit 1"}, {"activity", "Intro"}});
  EXPECT_EQ("/courses/Algebra/Unit 1/Intro", lesson.Last().Path());
  const Chain slash({{"course", "A/B"}});
  EXPECT_EQ("/courses/A/B", slash.Last().Path());

  const std::string course = R"("kind":"course","target_id":"c1","path":{"course_id":"c1")";
  struct Case {
    std::string kind, want;
  } cases[] = {
      {"course", "{" + course + "}}"},
      {"page", "{" + course + R"(,"page_id":"x"}})"},
      {"section", "{" + course + R"(,"section_id":"x"}})"},
      {"activity", "{" + course + R"(,"activity_id":"x"}})"},
      {"evaluation", "{" + course + R"(,"activity_id":"x"}})"},
      {"chapter", "{" + course + "}}"},
  };
  for (const Case& c : cases) {
    Node node;
    node.Kind = c.kind;
    node.Id = c.kind == "course" ? "c1" : "x";
    node.Course = "c1";
    EXPECT_EQ(c.want, JsonText::WriteRelaxed(*node.Focus())) << c.kind;
  }
}

}  // namespace
}  // namespace TalvoCli
