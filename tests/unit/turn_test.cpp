// Assistant turns over a scripted service, a fake clock and a fake stop event: what reaches
// the service, what is printed where, and the turn's exit code.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "course/assistant.h"
#include "course_fakes.h"
#include "recording_out.h"
#include "scripted_input.h"
#include "shell/config.h"
#include "shell/repl.h"

namespace TalvoCli {
namespace {

using namespace std::chrono_literals;
using Testing::Line;

// The line the turn writes to standard error while it waits for the service. Every turn test
// expects it exactly once.
const std::string kThinking = Line("Talvo is working… (Ctrl-C stops it)");
// Tree answer with two courses. Navigation to c1 prints its path as /courses/Algebra.
const std::string kCourses = R"({"courses":[{"id":"c1","title":"Algebra"},{"id":"c2","title":"Atelier"}]})";
// The tree of course c1, with one section holding one page, enough to resolve
// /courses/Algebra/Unit 1/Intro to course c1 and page p1.
const std::string kAlgebra =
    R"({"entries":[{"kind":"section","depth":0,"id":"s1","title":"Unit 1","pages":[{"id":"p1","title":"Intro"}]}]})";

// The turn's clock moves only when it waits. At the waits listed, Ctrl-C sets the real stop
// event during the wait; every wait reports the event as it stands, so what the turn
// clears (or fails to clear) is seen.
class FakeTime {
 public:
  // Saves the assistant ports and replaces four of them. The clock advances only inside
  // waitForStop, by the limit it is given, and every wait must ask for 800 ms. stopAtWaits holds
  // 1-based wait numbers. The fixed GUID gives the client_id "cli-0123456789abcdef" seen in
  // request bodies.
  explicit FakeTime(std::set<int> stopAtWaits = {}) : saved_(Program::Assistant()), stops_(std::move(stopAtWaits)) {
    Program::AssistantPorts& ports = Program::Assistant();
    ports.now = [this] { return std::chrono::steady_clock::time_point() + elapsed_; };
    ports.waitForStop = [this](std::chrono::milliseconds limit) {
      EXPECT_EQ(800ms, limit);
      elapsed_ += limit;
      // The wait counter is raised before the lookup, so {2, 4} sets Ctrl-C during the second and
      // fourth waits.
      if (stops_.contains(++waits_)) Program::StopSignal.Set();
      return Program::StopSignal.IsSet();
    };
    ports.newGuid = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    ports.inputRedirected = [] { return false; };
  }
  // Restores the saved ports and clears the stop event so that a set event does not reach the next
  // test.
  ~FakeTime() {
    Program::Assistant() = saved_;
    Program::StopSignal.Reset();
  }
  int Waits() const { return waits_; }

 private:
  Program::AssistantPorts saved_;
  std::set<int> stops_;
  std::chrono::milliseconds elapsed_{0};
  int waits_ = 0;
};

// Two earlier assistant messages, one without an id, and a finished job. The turn must not print
// them again.
const std::string kBefore = R"({"messages":[{"id":"m1","role":"assistant","say":"Old answer"},
  {"role":"assistant","say":"Old answer without id"}],"job":{"state":"done"}})";

// The conversation before the post, then the post.
void Start(Testing::FakeTransport& http, const std::string& before = kBefore) {
  // Queues the first GET of the conversation, answered with kBefore and ETag "e1", then the POST
  // of the user's message.
  http.Get("/api/v1/conversation", before, "\"e1\"");
  http.On("POST", "/api/v1/conversation/messages", 200, "{}");
}

// The conversation after the post: the old messages, the user's message u2, then newMessages and
// the job. An empty newMessages adds no comma.
std::string After(const std::string& newMessages, const std::string& job = R"({"state":"done"})") {
  return R"({"messages":[{"id":"m1","role":"assistant","say":"Old answer"},
    {"role":"assistant","say":"Old answer without id"},
    {"id":"u2","role":"user","say":"my question"})" +
         (newMessages.empty() ? "" : "," + newMessages) + R"(],"job":)" + job + "}";
}

// There is one wait before each of the four polls. The requests are the initial GET, the POST,
// then polls sent with "e1", "e2", "e2" and no condition; the last poll brings the answer, printed
// with its white space trimmed.
TEST(Turn, SayReplyAfterConditionalPolling) {
  Testing::CourseContext context;
  FakeTime time;
  Testing::FakeTransport& http = context.transport;
  Start(http);
  http.Get("/api/v1/conversation", After("", R"({"state":"queued"})"), "\"e2\"");
  http.On("GET", "/api/v1/conversation", 304, "", "\"e2\"");
  http.Get("/api/v1/conversation", After("", R"({"state":"running"})"));  // no ETag
  http.Get("/api/v1/conversation", After(R"({"id":"m3","role":"assistant","say":"  Hello\n"})"));
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::Turn("what is \"this\"?", true, false));
  EXPECT_EQ(Line("Hello"), out.Stdout());
  EXPECT_EQ(kThinking, out.Stderr());
  http.ExpectAllUsed();
  EXPECT_EQ(4, time.Waits());
  ASSERT_EQ(6u, http.requests.size());
  EXPECT_EQ(std::nullopt, http.requests[0].Condition());
  EXPECT_EQ(R"({"message":"what is \u0022this\u0022?","client_id":"cli-0123456789abcdef"})",
            http.requests[1].body);
  EXPECT_EQ("\"e1\"", http.requests[2].Condition());
  EXPECT_EQ("\"e2\"", http.requests[3].Condition());
  EXPECT_EQ("\"e2\"", http.requests[4].Condition());  // a 304 keeps the last ETag
  // An answer without an ETag leaves nothing to match: an old tag could bring a 304 for a
  // conversation that has changed since.
  EXPECT_EQ(std::nullopt, http.requests[5].Condition());
}

// Run once with a finished job and once with a failed one. The messages are still all handled in
// order; a failure only adds the reason on standard error and makes the exit code 1.
TEST(Turn, TablesMovesAndReviewsInMessageOrder) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "the job failed" : "the job is done");
    Testing::CourseContext context;
    FakeTime time;
    // The first review is refused with "n" and the second accepted with "yes".
    Testing::ScriptedInput answers({"n", "yes"});
    Testing::FakeTransport& http = context.transport;
    Start(http);
    const std::string job = failed ? R"({"state":"failed","reason":"out of time"})" : R"({"state":"done"})";
    http.Get("/api/v1/conversation",
             After(R"({"id":"m3","role":"assistant","say":" ","table":{"columns":["Course","Pages"],
                      "cards":[{"label":"Algebra","context":["12",null]}]}},
                   {"id":"m4","role":"assistant","navigation":{"status":"ready","notebook_id":"c1"}},
                   {"id":"m5","role":"assistant","navigation":{"status":"ready","notebook_id":"nope"}},
                   {"id":"m6","role":"assistant","action":{"status":"ready_for_review","id":"a1"}},
                   {"id":"m7","role":"assistant","action":{"status":"proposed","id":"zz"}},
                   {"id":"m8","role":"assistant","action":{"status":"ready_for_review","id":"a/2"}})",
                   job));
    // The navigation to c1 reads the tree and prints the path. The one to "nope" reads it again
    // and prints nothing. The proposed action zz leads to no request.
    http.Get("/api/v1/tree", kCourses);
    http.Get("/api/v1/tree", kCourses);  // the second navigation looks again, finds nothing
    http.Get("/api/v1/actions/a1", R"({"action":{"id":"a1","status":"ready_for_review","say":"Rename."}})");
    // The action id a/2 goes into the path as it is, slash included.
    http.Get("/api/v1/actions/a/2", R"({"action":{"id":"a/2","status":"ready_for_review","say":"Add."}})");
    http.On("POST", "/api/v1/actions/a/2/confirm", 200, R"({"action":{"status":"executed"}})");
    http.Get("/api/v1/tree?course=c1", kAlgebra);  // the current course is reloaded after "Done."
    Testing::RecordingOut out;
    EXPECT_EQ(failed ? 1 : 0, Program::Turn("tidy my course", true, false));
    EXPECT_EQ(Line("Course  Pages") + Line("Algebra  12  ") + Line("→ /courses/Algebra") + Line("Rename.") +
                  "Confirm? [y/N] " + Line("Cancelled. Nothing was written.") + Line("Add.") +
                  "Confirm? [y/N] " + Line("Done."),
              out.Stdout());
    EXPECT_EQ(kThinking + (failed ? Line("Talvo could not answer (out of time).") : ""), out.Stderr());
    EXPECT_EQ("/courses/Algebra", Program::Here->Path());
    http.ExpectAllUsed();
  }
}

// A 404 while fetching the action ends the turn with ApiError "not_available". The later message
// is never printed and the job's failure is never reported.
TEST(Turn, ErrorsEndTheTurnAtOnce) {
  Testing::CourseContext context;
  FakeTime time;
  Testing::FakeTransport& http = context.transport;
  Start(http);
  http.Get("/api/v1/conversation",
           After(R"({"id":"m3","role":"assistant","action":{"status":"ready_for_review","id":"a1"}},
                    {"id":"m4","role":"assistant","say":"never shown"})",
                 R"({"state":"failed","reason":"x"})"));
  http.On("GET", "/api/v1/actions/a1", 404, "");
  Testing::RecordingOut out;
  try {
    Program::Turn("go", true, false);
    FAIL() << "no error";
  } catch (const ApiError& error) {
    EXPECT_EQ("not_available", error.Code);
  }
  EXPECT_EQ("", out.Stdout());
  EXPECT_EQ(kThinking, out.Stderr());
}

// The event set before the turn must be cleared by the turn, or the first wait would already send
// a stop. Expected order: poll running, wait 2 stops (503, ignored) and polls 304, wait 3 polls
// 304, wait 4 stops (200) and polls cancelled. Each press prints "Stopped." whether the stop
// request succeeded or not, and a cancelled job still ends with exit code 0.
TEST(Turn, CtrlCDuringPollingSendsOneStopPerPressAndPollingGoesOn) {
  Testing::CourseContext context;
  FakeTime time({2, 4});
  // A Ctrl-C at the prompt, before the request: it stops nothing of this turn.
  Program::StopSignal.Set();
  Testing::FakeTransport& http = context.transport;
  Start(http);
  http.Get("/api/v1/conversation", After("", R"({"state":"running"})"), "\"e2\"");
  http.On("POST", "/api/v1/conversation/stop", 503, R"({"code":"unavailable"})");  // ignored
  http.On("GET", "/api/v1/conversation", 304, "", "\"e2\"");
  http.On("GET", "/api/v1/conversation", 304, "", "\"e2\"");
  http.On("POST", "/api/v1/conversation/stop", 200, "{}");
  http.Get("/api/v1/conversation", After(R"({"id":"m3","role":"assistant","say":"Stopped early."})",
                                         R"({"state":"cancelled"})"));
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::Turn("long job", true, false));
  EXPECT_EQ(Line("Stopped.") + Line("Stopped.") + Line("Stopped early."), out.Stdout());
  http.ExpectAllUsed();
  // requests[3] is the first stop request, sent with an empty JSON object as its body.
  EXPECT_EQ("{}", *http.requests[3].body);
}

// The first poll brings a partial answer with the job still running; every later poll is a 304.
// When the five minutes run out the turn returns 0 with no message of its own.
TEST(Turn, PollingEndsSilentlyAfterFiveMinutes) {
  Testing::CourseContext context;
  FakeTime time;
  Testing::FakeTransport& http = context.transport;
  Start(http);
  http.Get("/api/v1/conversation",
           After(R"({"id":"m3","role":"assistant","say":"Partial."})", R"({"state":"running"})"), "\"e2\"");
  // i runs from 1 to 374, so these 374 answers plus the first make 375 polls.
  for (int i = 1; i < 375; ++i) http.On("GET", "/api/v1/conversation", 304, "", "\"e2\"");
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::Turn("slow", true, false));
  EXPECT_EQ(375, time.Waits());  // 375 pauses of 800 ms make 300 s
  EXPECT_EQ(Line("Partial."), out.Stdout());
  EXPECT_EQ(kThinking, out.Stderr());
  http.ExpectAllUsed();
}

// Called with the flags false and true, the turn resolves Config::Location first. A place that
// resolves is sent as a focus with course and page ids; one that does not is dropped, no focus is
// sent, and the current place becomes "/".
TEST(Turn, CommandLineTurnStartsFromTheSavedPlaceAndSendsItsFocus) {
  Testing::CourseContext context;
  FakeTime time;
  const std::optional<std::string> savedLocation = Config::Location;
  Testing::FakeTransport& http = context.transport;
  for (const char* location : {"/courses/Algebra/Unit 1/Intro", "/courses/Gone"}) {
    SCOPED_TRACE(location);
    const bool resolves = std::string_view(location).find("Algebra") != std::string_view::npos;
    Config::Location = location;
    // Clears the resolved place so that each location is looked up again from the tree.
    Program::ResetCourseContext();
    http.requests.clear();
    http.Get("/api/v1/tree", kCourses);
    if (resolves) http.Get("/api/v1/tree?course=c1", kAlgebra);
    // An empty conversation before the post, so the later answer's message counts as new. That
    // answer has no job, and the turn still ends after a single poll.
    Start(http, R"({})");
    http.Get("/api/v1/conversation", R"({"messages":[{"role":"assistant","say":"Hi."}]})");
    Testing::RecordingOut out;
    EXPECT_EQ(0, Program::Turn("", false, true));
    EXPECT_EQ(Line("Hi."), out.Stdout());
    // The POST is the next-to-last request, since the final GET of the conversation follows it.
    const std::string body = *http.requests[http.requests.size() - 2].body;
    if (resolves) {
      EXPECT_EQ(R"({"message":"","client_id":"cli-0123456789abcdef","focus":{"kind":"course",)"
                R"("target_id":"c1","path":{"course_id":"c1","page_id":"p1"}}})",
                body);
    } else {
      EXPECT_EQ(R"({"message":"","client_id":"cli-0123456789abcdef"})", body);
      EXPECT_EQ("/", Program::Here->Path());
    }
  }
  http.ExpectAllUsed();
  Config::Location = savedLocation;
}

// The flags used by the session leave Config::Location unread: no tree request is made, no focus
// is sent, and the current place stays "/".
TEST(Turn, SessionTurnKeepsTheCurrentPlace) {
  Testing::CourseContext context;
  FakeTime time;
  const std::optional<std::string> savedLocation = Config::Location;
  Config::Location = "/courses/Algebra";
  Testing::FakeTransport& http = context.transport;
  Start(http, R"({})");  // no tree request: the saved place is not looked up
  http.Get("/api/v1/conversation", R"({"messages":[{"role":"assistant","say":"Hi."}]})");
  Testing::RecordingOut out;
  EXPECT_EQ(0, Program::Turn("hello", true, false));
  EXPECT_EQ("/", Program::Here->Path());
  EXPECT_EQ(R"({"message":"hello","client_id":"cli-0123456789abcdef"})", *http.requests[1].body);
  http.ExpectAllUsed();
  Config::Location = savedLocation;
}

// A message that is not an object is reported as std::runtime_error, not as an ApiError from the
// service.
TEST(Turn, MalformedConversationIsAFailureNotAServiceError) {
  Testing::CourseContext context;
  FakeTime time;
  Start(context.transport);
  context.transport.Get("/api/v1/conversation", R"({"messages":["not an object"]})");
  Testing::RecordingOut out;
  EXPECT_THROW(Program::Turn("x", true, false), std::runtime_error);
}

// Cells are joined by two spaces, and the label is printed before the context cells. Without a
// label or when it is null, the title takes its place; a null or missing cell is empty. An empty
// table prints no header line, and the escape character is dropped from a cell.
TEST(PrintTable, CardLines) {
  struct Case {
    std::string table, want;
  } cases[] = {
      {R"({"columns":["A","B"],"cards":[{"label":"l","title":"t","context":["x","y"]}]})",
       Line("A  B") + Line("l  x  y")},
      {R"({"cards":[{"title":"t"},{"context":["x"]},{}]})", Line("t") + Line("  x") + Line("")},
      {R"({"columns":[],"cards":[]})", ""},
      {R"({"columns":[null,"B"],"cards":[{"label":null,"title":"t","context":[null]}]})",
       Line("  B") + Line("t  ")},
      {R"({"columns":["\u001b[31mred"]})", Line("[31mred")},
  };
  for (const Case& c : cases) {
    Testing::RecordingOut out;
    const Json table = *JsonText::Parse(c.table);
    Program::PrintTable(&table);
    EXPECT_EQ(c.want, out.Stdout()) << c.table;
  }
  Testing::RecordingOut out;
  // A null table prints nothing at all.
  Program::PrintTable(nullptr);
  EXPECT_EQ("", out.Stdout());
}

}  // namespace
}  // namespace TalvoCli
