// The review of proposed actions over a scripted service: for each action and each way the
// user answers, what is printed on which stream, the exit code and the requests sent.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "course/assistant.h"
#include "course_fakes.h"
#include "recording_out.h"
#include "scripted_input.h"
#include "service/api_error.h"
#include "shell/repl.h"

namespace TalvoCli {
namespace {

using Testing::Line;

// Builds the text expected on a stream from whole lines, each ending with the platform line end.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text += Line(line);
  return text;
}

// Replaces the assistant's ports for one test; standard input is a console unless told.
class Ports {
 public:
  // Saves the assistant ports by value and overrides only inputRedirected; the destructor assigns
  // the copy back so the override cannot leak into later tests.
  explicit Ports(bool redirected = false) : saved_(Program::Assistant()) {
    Program::Assistant().inputRedirected = [redirected] { return redirected; };
  }
  ~Ports() { Program::Assistant() = saved_; }

 private:
  Program::AssistantPorts saved_;
};

// The plan line PrintPlan makes from kReady's course_page preview.
const std::string kPlan =
    "New page « Fractions » in Algebra › Unit 1, after « Intro » (visible, 3 blocks).";
// A ready T1 action at revision 3 whose hash holds a quote, so the body sent for confirmation
// shows its JSON escaping (see kSent).
const std::string kReady = R"({"id":"a1","status":"ready_for_review","kind":"course_page",
  "tier":"T1","proposal_hash":"h\"1","revision":3,"preview":{"course_page":{"title":"Fractions",
  "course":"Algebra","lesson":"Unit 1","after":"Intro","visibility":"visible","block_count":3}}})";

// The ready action with members replaced or added.
std::string Ready(const std::string& changes) {
  // Top-level members of changes overwrite or extend the action, and a nested member is replaced
  // whole: Ready({"tier":"T2"}) changes only the tier. Both texts must parse, since the results
  // are dereferenced.
  Json action = *JsonText::Parse(kReady);
  const Json extra = *JsonText::Parse(changes);
  for (auto& [name, value] : extra.items()) action[name] = value;
  return action.dump();
}

// What the scripted transport answers to the POST on the action's confirm path.
struct Confirmation {
  int status;
  std::string body;
};

// interactive, yes and dryRun are passed to Review as given; redirected is what inputRedirected
// reports; input holds the lines read as the answer; code is the expected result.
struct Case {
  std::string name;
  std::string action;  // empty: no action
  bool interactive = false, yes = false, dryRun = false, redirected = false;
  std::deque<std::string> input{};
  std::optional<Confirmation> answer{};  // the service's answer to the confirmation
  std::string out, err;
  int code = 0;
  std::string sentBody{};  // the confirmation body sent, empty when none is expected
};

// Printed without a line end, so in the expected text the outcome follows on the same stdout line.
const std::string kAsk = "Confirm? [y/N] ";
const std::string kDone = R"({"action":{"status":"executed"}})";
// The body confirmation must send: the action's proposal hash and revision.
const std::string kSent = R"({"proposal_hash":"h\u00221","revision":3})";
const std::string kCancelled = "Cancelled. Nothing was written.";
// The hand-off line's prefix; Review appends the path from the service's url, or a fixed default
// path.
const std::string kLink = "This affects people: confirm it in Talvo: " + std::string(Api::Origin);

// Exit codes traced from the cases: 0 for done, dry run or hand-off, 1 for a refusal, and 2 for
// not confirmed or cancelled. No action gives 1 silently. For unavailable or expired, stderr gets
// "refused" with a known reason reworded, an unknown one verbatim, or the status when the reason
// is null. Executed prints Done. Any other non-ready status prints its say, else its status. A
// ready action always prints its plan first. Dry run is checked before tier, and only tier exactly
// "T1" may be confirmed here; any other tier gets the hand-off line, even with --yes.
TEST(Review, EveryOutcome) {
  const Case cases[] = {
      {"no action", "", false, false, false, false, {}, {}, "", "", 1},
      {"unavailable with a known reason",
       R"({"status":"unavailable","reason":"page_content_changed"})", false, false, false, false, {}, {},
       "", Lines({"Talvo refused: Export this page again before applying your changes."}), 1},
      {"unavailable, markdown reason",
       R"({"status":"unavailable","reason":"page_edit_markdown_unsupported"})", false, false, false, false,
       {}, {}, "",
       Lines({"Talvo refused: Keep the existing paragraphs, headings, code fences and formulas in order. "
              "Use the Talvo editor for layout or other blocks."}),
       1},
      {"expired without a reason", R"({"status":"expired","reason":null})", false, false, false, false, {},
       {}, "", Lines({"Talvo refused: expired"}), 1},
      {"unavailable, other reason", R"({"status":"unavailable","reason":"quota"})", false, false, false,
       false, {}, {}, "", Lines({"Talvo refused: quota"}), 1},
      {"executed before any question", R"({"status":"executed","id":"a1"})", false, false, false, false,
       {}, {}, Lines({"Done."}), "", 0},
      {"another status says its say", R"({"status":"queued","say":"Later."})", false, false, false, false,
       {}, {}, Lines({"Later."}), "", 0},
      {"another status without say", R"({"status":"queued"})", false, false, false, false, {}, {},
       Lines({"queued"}), "", 0},
      {"no status and no say", R"({})", false, false, false, false, {}, {}, Lines({""}), "", 0},
      {"dry run of another tier", Ready(R"({"tier":"T2"})"), false, false, true, true, {}, {},
       Lines({kPlan, "Dry run: nothing was written."}), "", 0},
      {"lower-case t1 is another tier", Ready(R"({"tier":"t1"})"), false, false, false, true, {}, {},
       Lines({kPlan, kLink + "/Talvo/"}), "", 0},
      {"--yes with another tier confirms nothing", Ready(R"({"tier":"T2"})"), false, true, false, false,
       {}, {}, Lines({kPlan, kLink + "/Talvo/"}), "", 0},
      {"--yes confirms without a question", kReady, false, true, false, true, {}, Confirmation{200, kDone},
       Lines({kPlan, "Done."}), "", 0, kSent},
      {"a null tier is no tier", Ready(R"({"tier":null})"), true, false, false, false, {"y"},
       Confirmation{200, kDone}, Lines({kPlan}) + kAsk + Lines({"Done."}), "", 0, kSent},
      {"no hash and no revision", R"({"id":"a/2","status":"ready_for_review","say":"Rename it."})", false,
       true, false, false, {}, Confirmation{200, kDone}, Lines({"Rename it.", "Done."}), "", 0,
       R"({"proposal_hash":null,"revision":0})"},
      {"redirected input on the command line", kReady, false, false, false, true, {"y"}, {}, Lines({kPlan}),
       Lines({"Not confirmed: rerun with --yes to confirm without a prompt."}), 2},
      {"redirected input in the session is asked", kReady, true, false, false, true, {"yes"},
       Confirmation{200, kDone}, Lines({kPlan}) + kAsk + Lines({"Done."}), "", 0, kSent},
      {"Y confirms", kReady, false, false, false, false, {"Y"}, Confirmation{200, kDone},
       Lines({kPlan}) + kAsk + Lines({"Done."}), "", 0, kSent},
      {"yes among blanks confirms", kReady, false, false, false, false, {" \t YES \u3000"},
       Confirmation{200, kDone}, Lines({kPlan}) + kAsk + Lines({"Done."}), "", 0, kSent},
      {"n cancels", kReady, false, false, false, false, {"n"}, {}, Lines({kPlan}) + kAsk + Lines({kCancelled}),
       "", 2},
      {"an empty line cancels", kReady, false, false, false, false, {""}, {},
       Lines({kPlan}) + kAsk + Lines({kCancelled}), "", 2},
      {"a longer word cancels", kReady, false, false, false, false, {"yess"}, {},
       Lines({kPlan}) + kAsk + Lines({kCancelled}), "", 2},
      {"end of input cancels", kReady, false, false, false, false, {}, {},
       Lines({kPlan}) + kAsk + Lines({kCancelled}), "", 2},
      {"confirmed but not executed", kReady, false, true, false, false, {},
       Confirmation{200, R"({"action":{"status":"rejected"}})"}, Lines({kPlan, "Talvo refused: rejected"}),
       "", 1, kSent},
      {"confirmation answer without an action", kReady, false, true, false, false, {}, Confirmation{200, "{}"},
       Lines({kPlan, "Talvo refused: "}), "", 1, kSent},
      {"proposal expired", kReady, false, true, false, false, {},
       Confirmation{409, R"({"code":"proposal_expired"})"}, Lines({kPlan}),
       Lines({"What you reviewed changed; nothing was written. Run it again."}), 1, kSent},
      {"confirm in the web application, with its address", kReady, false, true, false, false, {},
       Confirmation{403, R"({"code":"confirm_in_talvo","url":"/Talvo/?action=a1"})"},
       Lines({kPlan, kLink + "/Talvo/?action=a1"}), "", 0, kSent},
      {"confirm in the web application, no address", kReady, false, true, false, false, {},
       Confirmation{403, R"({"code":"confirm_in_talvo"})"}, Lines({kPlan, kLink}), "", 0, kSent},
      // Only a path goes after the origin; any other text would make another address of it
      // ("origin@evil.example/..." is on evil.example, "origin5" on another port).
      {"confirm in the web application, an address that is not a path", kReady, false, true, false, false, {},
       Confirmation{403, R"({"code":"confirm_in_talvo","url":"@evil.example/phish"})"},
       Lines({kPlan, kLink + "/Talvo/"}), "", 0, kSent},
      {"confirm in the web application, an address that is a number", kReady, false, true, false, false, {},
       Confirmation{403, R"({"code":"confirm_in_talvo","url":5})"}, Lines({kPlan, kLink + "/Talvo/"}), "", 0,
       kSent},
      {"confirm in the web application, a path that breaks the line", kReady, false, true, false, false, {},
       Confirmation{403, R"({"code":"confirm_in_talvo","url":"/Talvo/\nDone."})"},
       Lines({kPlan, kLink + "/Talvo/ Done."}), "", 0, kSent},
  };
  // Confirming works as follows: --yes confirms without asking. Otherwise the question is asked,
  // except when input is redirected on the command line, which is refused. Only y or yes in any
  // case, after trimming blanks including U+3000, confirms. After confirmation, executed gives
  // Done, and other statuses are refused. A 409 expired goes to stderr, and a 403 hands off with
  // url only if it is a string path, with its line breaks made spaces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::CourseContext context;
    Ports ports(c.redirected);
    Testing::ScriptedInput answers(c.input);
    if (c.answer) {
      // The confirm route is scripted only when the case has an answer, built from the action's
      // id; a missing id gives "".
      const std::string id = Json::parse(c.action).value("id", "");
      context.transport.On("POST", "/api/v1/actions/" + id + "/confirm", c.answer->status, c.answer->body);
    }
    Testing::RecordingOut out;
    // An empty action text stands for no action at all.
    const std::optional<Json> action =
        c.action.empty() ? std::nullopt : JsonText::Parse(c.action);
    EXPECT_EQ(c.code, Program::Review(action, c.interactive, c.yes, c.dryRun));
    EXPECT_EQ(c.out, out.Stdout());
    EXPECT_EQ(c.err, out.Stderr());
    context.transport.ExpectAllUsed();
    // ASSERT ends the case before requests[0] is read when nothing was sent, and the count shows
    // that confirmation was sent exactly when expected.
    ASSERT_EQ(c.sentBody.empty() ? 0u : 1u, context.transport.requests.size());
    if (!c.sentBody.empty()) {
      EXPECT_EQ(c.sentBody, context.transport.requests[0].body);
    }
  }
}

// A confirmation error that Review does not handle escapes as the ApiError with its code, after
// only the plan has been printed.
TEST(Review, OtherServiceErrorsOfTheConfirmationTravelUp) {
  Testing::CourseContext context;
  Ports ports;
  context.transport.On("POST", "/api/v1/actions/a1/confirm", 500, R"({"code":"busy"})");
  Testing::RecordingOut out;
  try {
    Program::Review(JsonText::Parse(kReady), false, true, false);
    FAIL() << "no error";
  } catch (const ApiError& error) {
    EXPECT_EQ("busy", error.Code);
  }
  EXPECT_EQ(Lines({kPlan}), out.Stdout());
}

// After Done, the current course's tree is fetched again without a condition, and Program::Here is
// pointed at the same path in the new tree. If that fetch fails, the outcome still reads Done with
// exit 0 and nothing on stderr, the course is left unloaded, and Here keeps its old node.
TEST(Review, DoneReloadsTheCurrentCourseAndAFailedReloadKeepsTheOutcome) {
  const std::string courses = R"({"courses":[{"id":"c1","title":"Algebra"}]})";
  const std::string before = R"({"entries":[{"kind":"section","depth":0,"id":"s1","title":"Unit 1"}]})";
  const std::string after = R"({"entries":[{"kind":"section","depth":0,"id":"s1","title":"Unit 1",
    "pages":[{"id":"p9","title":"Fractions"}]}]})";
  for (const bool reloadFails : {false, true}) {
    SCOPED_TRACE(reloadFails ? "reload fails" : "reload works");
    Testing::CourseContext context;
    Ports ports;
    context.transport.Get("/api/v1/tree", courses);
    // The course tree is registered with ETag "e1"; Resolve fetches the course list and this tree
    // to reach the place.
    context.transport.Get("/api/v1/tree?course=c1", before, "\"e1\"");
    Program::Here = &context.places().Resolve(context.places().Root, "/courses/Algebra/Unit 1");
    // The old node is kept so a failed reload can be shown to leave Here on it.
    Node* const here = Program::Here;
    context.transport.On("POST", "/api/v1/actions/a1/confirm", 200, kDone);
    if (reloadFails) {
      context.transport.On("GET", "/api/v1/tree?course=c1", 503, R"({"code":"unavailable"})");
    } else {
      context.transport.Get("/api/v1/tree?course=c1", after, "\"e2\"");
    }
    Testing::RecordingOut out;
    EXPECT_EQ(0, Program::Review(JsonText::Parse(kReady), true, true, false));
    EXPECT_EQ(Lines({kPlan, "Done."}), out.Stdout());
    EXPECT_EQ("", out.Stderr());
    // The place does not move, and it stands in the reloaded tree: what was added there shows.
    EXPECT_EQ("/courses/Algebra/Unit 1", Program::Here->Path());
    // The reload is unconditional: the course was dropped with its ETag.
    EXPECT_EQ(std::nullopt, context.transport.requests.back().Condition());
    context.transport.ExpectAllUsed();
    // Root's first child is the course list, and its first child is the Algebra course; Children
    // empty means the course is not loaded.
    const Node& course = *context.places().Root.Children->front()->Children->front();
    if (reloadFails) {
      EXPECT_FALSE(course.Children);  // the next lookup loads it
      EXPECT_EQ(here, Program::Here);
    } else {
      // Here is now the section in the reloaded tree, and its first page is the one the action
      // added.
      EXPECT_EQ(course.Children->front(), Program::Here);
      EXPECT_EQ("Fractions", Program::Here->Children->front()->Title);
    }
  }
}

// terminal_page_edit prints one sentence with the title and activity course, then the diff with
// its line feeds kept. course_page uses preview.course_page or else a top-level course_page, and
// prints a non-number block_count as its text. Without either, the plan is say, else kind and id
// joined by one space. Every name drops escape bytes and turns each line break into one space
// (CRLF counts as one), so "k\n" and "\nDone." give "k   Done.".
TEST(Review, PlanLayouts) {
  struct PlanCase {
    std::string action, want;
  } cases[] = {
      {R"({"kind":"terminal_page_edit","preview":{"terminal_page_edit":{"title":"Intro","diff":"- a\n+ b"},
          "activity":{"course":"Algebra"}}})",
       Lines({"Edit the existing page « Intro » in « Algebra »", "- a\n+ b"})},
      {R"({"kind":"terminal_page_edit","preview":{"terminal_page_edit":{}}})",
       Lines({"Edit the existing page «  » in «  »", ""})},
      // The page edit's diff is cleaned like every other line.
      {R"({"kind":"terminal_page_edit","preview":{"terminal_page_edit":{"title":"T","diff":"x\u001b[2Jy"}}})",
       Lines({"Edit the existing page « T » in «  »", "x[2Jy"})},
      {R"({"kind":"course_page","course_page":{"title":"T","block_count":"many"}})",
       Lines({"New page « T » in  › , after «  » (, many blocks)."})},
      {R"({"kind":"course_page","preview":{},"course_page":{"block_count":[1,"a"]}})",
       Lines({"New page «  » in  › , after «  » (, [1,\"a\"] blocks)."})},
      {R"({"kind":"course_page","id":"a9"})", Lines({"course_page a9"})},
      {R"({"kind":"terminal_page_edit","say":"Fix the title."})", Lines({"Fix the title."})},
      {R"({})", Lines({" "})},
      // Names and titles stay on their line whatever breaks they hold, so none of them can
      // print a line of its own ("Done.", an answered question) before the real question.
      {R"({"kind":"terminal_page_edit","preview":{"terminal_page_edit":{"title":"Intro\nDone.","diff":"- a\n+ b"},
          "activity":{"course":"Alg\rebra"}}})",
       Lines({"Edit the existing page « Intro Done. » in « Alg ebra »", "- a\n+ b"})},
      {R"({"kind":"course_page","course_page":{"title":"T\r\nConfirm? [y/N] y","course":"A\u2028B",
          "lesson":"L\u2029M","after":"x\u0085y","visibility":"v\u000bw\u000cz","block_count":"3\n"}})",
       Lines({"New page « T Confirm? [y/N] y » in A B › L M, after « x y » (v w z, 3  blocks)."})},
      {R"({"kind":"k\n","id":"\nDone."})", Lines({"k   Done."})},
  };
  // Each case gets its own recorder so only its plan is compared.
  for (const PlanCase& c : cases) {
    Testing::RecordingOut out;
    Program::PrintPlan(*JsonText::Parse(c.action));
    EXPECT_EQ(c.want, out.Stdout()) << c.action;
  }
}

}  // namespace
}  // namespace TalvoCli
