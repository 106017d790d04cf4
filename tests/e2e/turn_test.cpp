// Assistant turns of both builds against the fake service's scripted assistant: what a
// `talvo -p` request prints on which stream, its exit code, and the requests it sends (the
// post, the conditional polls, the action reads and confirmations). The native session at a
// terminal adds Ctrl-C during a turn and the demo assistant's whole exchange.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "assistant.h"
#include "course_data.h"
#include "demo_assistant.h"
#include "fake_service.h"
#include "http_client.h"
#include "pty_child.h"
#include "signed_in_test.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using TalvoFake::AssistantRoutes;
using TalvoFake::CourseRoutes;
using TalvoFake::FakeService;
using TalvoFake::Recorded;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The line a turn prints while it runs. Every `-p` run here expects it as the first line of
// Expect's last text, and the terminal session expects it before any answer.
const std::string kThinking = "Talvo is working… (Ctrl-C stops it)";
// Used as a method-and-prefix filter by Sent and Reads, so it matches the conversation's own reads
// and nothing under its sub-paths.
const std::string kConversation = "/api/v1/conversation";
// TurnAtTerminal starts its own service on this origin's port, and the web-confirmation links the
// program prints begin with this origin.
const std::string kOrigin = TALVO_SERVICE_ORIGIN;

// Uses the ordered JSON type, so members keep the order they are written in; malformed text throws
// out of the test.
Json Parse(const char* text) { return Json::parse(text); }

// A new page as the assistant proposes it, ready for review.
Json NewPage(const std::string& id, const std::string& hash, int revision) {
  // The preview fields below give every value that appears in kNewPagePlan: title, course, lesson,
  // the page it follows, visibility and the count of 3 blocks.
  Json action = Parse(R"({"status":"ready_for_review","kind":"course_page","tier":"T1","say":"A new page."})");
  action["id"] = id;
  action["proposal_hash"] = hash;
  action["revision"] = revision;
  action["preview"] = Parse(R"({"course_page":{"title":"Exercices","course":"Algèbre 1","lesson":"Fractions",)"
                            R"("after":"Fractions équivalentes","visibility":"visible","block_count":3}})");
  return action;
}
// The line the program prints for a NewPage preview. Tests that propose a NewPage expect it before
// any "Done." or web link.
const std::string kNewPagePlan =
    "New page « Exercices » in Algèbre 1 › Fractions, after « Fractions équivalentes » (visible, 3 blocks).";

// A message that hands the action with this id to review.
Json Proposing(const std::string& id) {
  // Carries only the status and the id. The program reads the rest with a GET of
  // /api/v1/actions/<id>, as the ActionRequests checks show.
  return Json{{"action", {{"status", "ready_for_review"}, {"id", id}}}};
}

// Waits until the condition holds; false when it did not within the limit.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  // The condition is tested before each deadline check, so a condition that already holds returns
  // true at once. Otherwise it is retried every 20 ms until `limit` has passed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// SignedInTest provides the fake service `fake_` and the bearer `token_`. Each test installs its
// own assistant script on these routes before running the program.
class Turn : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    if (IsSkipped()) return;
    // Only created when the base set-up did not skip, so TearDown may reset a null pointer.
    assistant_ = std::make_unique<AssistantRoutes>(*fake_);
  }

  void TearDown() override {
    // The routes are destroyed before the base tear-down, the reverse of the set-up order.
    assistant_.reset();
    SignedInTest::TearDown();
  }

  /// The requests of this method whose path starts with `prefix`, in order.
  std::vector<Recorded> Sent(const std::string& method, const std::string& prefix) const {
    std::vector<Recorded> found;
    // Goes through every recorded request and keeps its order, so index 0 is the first matching
    // request the program sent.
    for (const Recorded& request : fake_->Requests()) {
      if (request.method == method && request.path.starts_with(prefix)) found.push_back(request);
    }
    return found;
  }

  /// "METHOD path" of every action request, in order.
  std::vector<std::string> ActionRequests() const {
    std::vector<std::string> seen;
    for (const Recorded& request : fake_->Requests()) {
      // Keeps every method, so the list shows the order of reads and confirmations together.
      if (request.path.starts_with("/api/v1/actions")) seen.push_back(request.method + " " + request.path);
    }
    return seen;
  }

  /// The ETag of the conversation as it stands, read apart from the program (and not recorded).
  std::string ConversationTag() {
    // Sent with the same token the program uses. Clearing afterwards keeps this read out of the
    // requests the test then inspects; with no ETag header the result is "".
    const HttpReply reply = Http({"GET", kOrigin + kConversation, {"Authorization: Bearer " + token_}});
    fake_->Clear();
    return reply.Header("ETag").value_or("");
  }

  std::unique_ptr<AssistantRoutes> assistant_;
};

TEST_P(Turn, ASayIsPrintedTrimmedAndOnlyNewAssistantMessagesCount) {
  // Added before the run, these messages count as earlier ones. Only messages the run's script
  // produces can be printed.
  assistant_->Add(Parse(R"({"say":"Earlier answer."})"));  // id m1
  assistant_->Add(Parse(R"({"id":null,"say":"Earlier, without an id."})"));
  // Of the four scripted messages, only the first is printed, with its surrounding whitespace
  // trimmed. The blank say, the repeat of m1 and the new message without an id all print nothing,
  // as the expected output shows.
  assistant_->Script({.messages = {Parse(R"({"say":"  Two fractions are equal when…\n "})"),
                                   Parse(R"({"say":" \t "})"),
                                   Parse(R"({"id":"m1","say":"Earlier answer."})"),
                                   Parse(R"({"id":null,"say":"New, but without an id."})")},
                      .queuedPolls = 1,
                      .runningPolls = 1});
  // The words after -p are joined with single spaces into one request text.
  Expect(Run({"-p", "are", "two", "fractions", "equal?"}), 0, Line("Two fractions are equal when…"),
         Line(kThinking));
  // The user's own message, role "user", is in the conversation too and is not printed.
  EXPECT_EQ("user", assistant_->Conversation()["messages"][2]["role"]);
}

TEST_P(Turn, ThePostCarriesTheTextAFreshClientIdAndTheSavedPlace) {
  Expect(Run({"-p", "what's", "½", "+", "¼?"}), 0, "", Line(kThinking));
  // Each Run is a separate process, so the second post can carry the course focus only if `cd`
  // saved the place between runs.
  Expect(Run({"cd", "/courses/Géométrie"}), 0, "", "");
  Expect(Run({"-p", "and", "here?"}), 0, "", Line(kThinking));

  const std::vector<Recorded> posts = Sent("POST", "/api/v1/conversation/messages");
  ASSERT_EQ(2u, posts.size());
  // The program's own escaping writer, member order kept.
  const std::regex atRoot(R"(\{"message":"what\\u0027s \\u00BD \\u002B \\u00BC\?","client_id":"cli-[0-9a-f]{16}"\})");
  EXPECT_TRUE(std::regex_match(posts[0].body, atRoot)) << posts[0].body;
  const std::regex inCourse(R"(\{"message":"and here\?","client_id":"cli-[0-9a-f]{16}",)"
                            R"("focus":\{"kind":"course","target_id":"geo-7","path":\{"course_id":"geo-7"\}\}\})");
  EXPECT_TRUE(std::regex_match(posts[1].body, inCourse)) << posts[1].body;
  // Each substring is 20 characters: "cli-" plus the 16 hex digits. The two posts therefore must
  // differ in their whole client id.
  EXPECT_NE(posts[0].body.substr(posts[0].body.find("cli-"), 20), posts[1].body.substr(posts[1].body.find("cli-"), 20));
  EXPECT_EQ("application/json", posts[0].Header("Content-Type").value_or(""));
}

TEST_P(Turn, TablesArePrintedLineByLine) {
  // A card prints its label, or its title when there is no label, then its context items, all
  // joined by two spaces. The third card has neither, so its line starts with the empty field and
  // becomes "  no name". The second table has no columns, so it has no header line.
  assistant_->Script({.messages = {Parse(R"({"say":"Your courses:","table":{"columns":["Course","Pages"],"cards":[)"
                                         R"({"label":"Algèbre 1","title":"not shown","context":["10 pages"]},)"
                                         R"({"title":"Géométrie","context":["2 pages","1 lesson"]},)"
                                         R"({"context":["no name"]}]}})"),
                                   Parse(R"({"table":{"cards":[{"label":"Only cards"}]}})")}});
  Expect(Run({"-p", "list", "my", "courses"}), 0,
         Lines({"Your courses:", "Course  Pages", "Algèbre 1  10 pages", "Géométrie  2 pages  1 lesson", "  no name",
                "Only cards"}),
         Line(kThinking));
}

TEST_P(Turn, AMoveFollowsTheAssistantToACourse) {
  // The ready navigation to the unknown "nowhere" and the pending one print nothing. Only the
  // ready move to hist-5 prints the arrow line with that course's path.
  assistant_->Script({.messages = {Parse(R"({"navigation":{"status":"ready","notebook_id":"nowhere"}})"),
                                   Parse(R"({"navigation":{"status":"pending","notebook_id":"alg-101"}})"),
                                   Parse(R"({"say":"Opening it.","navigation":{"status":"ready","notebook_id":"hist-5"}})")}});
  Expect(Run({"-p", "open", "history"}), 0, Lines({"Opening it.", "→ /courses/Histoire/Géographie"}), Line(kThinking));
}

TEST_P(Turn, TwoActionsAreReviewedInOrderAndConfirmedWithYes) {
  // Propose registers the full action on the fake, which serves it for the program's action read.
  // The second action has no proposal_hash or revision.
  assistant_->Propose(NewPage("act/1", "ph+1", 7));
  assistant_->Propose(Parse(R"({"id":"act-2","status":"ready_for_review","kind":"rename","tier":"T1",)"
                            R"("say":"Rename the quiz."})"));
  Json first = Proposing("act/1");
  first["say"] = "I prepared two changes.";
  assistant_->Script({.messages = {first, Proposing("act-2")}, .runningPolls = 1});

  // "--yes" confirms each reviewed action without a prompt. Each plan is followed by "Done." once
  // its confirmation is accepted, in the order the messages handed the actions over.
  Expect(Run({"-p", "make", "both", "changes", "--yes"}), 0,
         Lines({"I prepared two changes.", kNewPagePlan, "Done.", "Rename the quiz.", "Done."}), Line(kThinking));
  EXPECT_EQ((std::vector<std::string>{"GET /api/v1/actions/act/1", "POST /api/v1/actions/act/1/confirm",
                                      "GET /api/v1/actions/act-2", "POST /api/v1/actions/act-2/confirm"}),
            ActionRequests());
  const std::vector<Recorded> confirms = Sent("POST", "/api/v1/actions/");
  ASSERT_EQ(2u, confirms.size());
  // The confirm body echoes the reviewed hash, with '+' escaped, and the revision. An action
  // without them sends null and 0.
  EXPECT_EQ(R"({"proposal_hash":"ph\u002B1","revision":7})", confirms[0].body);
  EXPECT_EQ(R"({"proposal_hash":null,"revision":0})", confirms[1].body);
  // The fake marks an action executed only when its confirmation is accepted.
  EXPECT_EQ("executed", assistant_->Action("act/1")["status"]);
  EXPECT_EQ("executed", assistant_->Action("act-2")["status"]);
  // The request text leaves "--yes" out.
  EXPECT_EQ("make both changes", assistant_->Conversation()["messages"][0]["say"]);
}

TEST_P(Turn, EachConfirmationAnswerHasItsOutcomeAndTheLastReviewGivesTheCode) {
  using Confirmation = AssistantRoutes::Confirmation;
  const struct {
    std::string id;
    Confirmation answer;
  } actions[] = {
      {"other", {.status = "pending"}},
      {"bare", {.status = std::nullopt}},
      {"web", {.error = "confirm_in_talvo", .url = "/Talvo/?course=alg-101"}},
      {"late", {.error = "proposal_expired"}},
  };
  std::vector<Json> messages;
  for (const auto& a : actions) {
    assistant_->Propose(Json{{"id", a.id}, {"status", "ready_for_review"}, {"tier", "T1"}, {"say", "Change " + a.id + "."}},
                        a.answer);
    messages.push_back(Proposing(a.id));
  }
  assistant_->Script({.messages = messages});
  // Exit code 1 comes from the expired proposal, the last one reviewed. All four confirmations are
  // still posted (see the count below).
  Expect(Run({"-p", "--yes", "change", "everything"}), 1,
         Lines({"Change other.", "Talvo refused: pending", "Change bare.", "Talvo refused: ", "Change web.",
                "This affects people: confirm it in Talvo: " + kOrigin + "/Talvo/?course=alg-101", "Change late."}),
         Lines({kThinking, "What you reviewed changed; nothing was written. Run it again."}));
  EXPECT_EQ(4u, Sent("POST", "/api/v1/actions/").size());
}

TEST_P(Turn, AFailedJobAfterAReviewFails) {
  assistant_->Propose(NewPage("act-9", "h9", 1));
  // The review succeeds first ("Done."); the job then ends in state "failed", whose reason is
  // printed on the error stream with exit code 1.
  assistant_->Script({.messages = {Proposing("act-9")}, .runningPolls = 1, .state = "failed", .reason = "the model is busy"});
  Expect(Run({"-p", "add", "a", "page", "--yes"}), 1, Lines({kNewPagePlan, "Done."}),
         Lines({kThinking, "Talvo could not answer (the model is busy)."}));
  EXPECT_EQ(1u, Sent("POST", "/api/v1/actions/act-9/confirm").size());
}

TEST_P(Turn, PollingIsConditionalOnTheLastTag) {
  // The tag of the conversation before the request, as the program's first read gets it.
  const std::string before = ConversationTag();
  // One queued poll, then three running polls before the reply: six conversation reads in all.
  assistant_->Script({.messages = {Parse(R"({"say":"Ready."})")}, .queuedPolls = 1, .runningPolls = 3});
  Expect(Run({"-p", "take", "your", "time"}), 0, Line("Ready."), Line(kThinking));

  std::vector<std::string> sent;
  for (const Recorded& read : Sent("GET", kConversation)) sent.push_back(read.Header("If-None-Match").value_or("-"));
  // First read, then: the queued answer (new), running (new), two 304s, the reply.
  ASSERT_EQ(6u, sent.size());
  EXPECT_EQ("-", sent[0]);
  // The first read is unconditional and answered with the pre-run tag, so the next poll is
  // conditional on that tag.
  EXPECT_EQ(before, sent[1]);
  EXPECT_NE(sent[1], sent[2]);
  EXPECT_NE(sent[2], sent[3]);
  EXPECT_EQ(sent[3], sent[4]);
  EXPECT_EQ(sent[3], sent[5]);

  // A conversation served without tags is polled without If-None-Match.
  AssistantRoutes untagged(*fake_, {.etags = false});
  untagged.Script({.messages = {Parse(R"({"say":"Untagged."})")}, .runningPolls = 1});
  fake_->Clear();
  Expect(Run({"-p", "again"}), 0, Line("Untagged."), Line(kThinking));
  const std::vector<Recorded> reads = Sent("GET", kConversation);
  EXPECT_EQ(3u, reads.size());
  for (const Recorded& read : reads) EXPECT_EQ(std::nullopt, read.Header("If-None-Match"));
}

TEST_P(Turn, RedirectedInputCannotConfirm) {
  assistant_->Propose(NewPage("act-3", "h3", 2));
  assistant_->Script({.messages = {Proposing("act-3")}});
  // Input comes from a pipe, not a terminal. The "yes" typed into it does not confirm, the run
  // exits 2, and no confirmation is posted.
  Expect(Run({"-p", "add", "a", "page"}, "yes\n"), 2, Line(kNewPagePlan),
         Lines({kThinking, "Not confirmed: rerun with --yes to confirm without a prompt."}));
  EXPECT_EQ((std::vector<std::string>{"GET /api/v1/actions/act-3"}), ActionRequests());
  EXPECT_EQ("ready_for_review", assistant_->Action("act-3")["status"]);
}

TEST_P(Turn, AnActionOfAnotherTierIsConfirmedInTheWebApplication) {
  Json action = NewPage("act-4", "h4", 1);
  // A T2 action is never confirmed from here, even with --yes. The program prints a web link and
  // the run still exits 0.
  action["tier"] = "T2";
  assistant_->Propose(action);
  assistant_->Script({.messages = {Proposing("act-4")}});
  Expect(Run({"-p", "--yes", "publish", "it"}), 0,
         Lines({kNewPagePlan, "This affects people: confirm it in Talvo: " + kOrigin + "/Talvo/"}), Line(kThinking));
  EXPECT_EQ((std::vector<std::string>{"GET /api/v1/actions/act-4"}), ActionRequests());
}

// Each test runs once per build: Native and Windows.
INSTANTIATE_TEST_SUITE_P(Builds, Turn, ::testing::Values(Build::Native, Build::Windows), BuildName);

// The native session at a terminal, signed in, with the assistant.
class TurnAtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the folder name keeps concurrent or leftover runs from sharing a data
    // home.
    dataHome_ = std::filesystem::temp_directory_path() / ("talvo-turn-pty-" + std::to_string(std::random_device{}()));
    const std::filesystem::path folder = dataHome_ / "Ostrelle Talvo";
    std::filesystem::create_directories(folder);
    fake_ = std::make_unique<FakeService>(FakeService::Options{"127.0.0.1", TalvoFake::PortOf(kOrigin), {}, {}});
    courses_ = std::make_unique<CourseRoutes>(*fake_, TalvoFake::SeedCourses());
    assistant_ = std::make_unique<AssistantRoutes>(*fake_);
    // Writes a login issued by the fake into the program's folder under the data home, so the
    // session starts signed in. The file is then limited to owner read and write.
    std::ofstream(folder / "terminal.login", std::ios::binary) << fake_->IssueLogin();
    std::filesystem::permissions(folder / "terminal.login",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void TearDown() override {
    // The child is reset first, then the routes and the service, the reverse of their creation.
    talvo_.reset();
    assistant_.reset();
    courses_.reset();
    fake_.reset();
    // Uses the error_code overload, so a failed removal does not throw during tear-down.
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
  }

  // The session past its greeting, at the root's prompt.
  void Start() {
    talvo_ = std::make_unique<PtyChild>(
        std::vector<std::string>{TALVO_EXE},
        ChildEnvironment({{"XDG_DATA_HOME", dataHome_.string()}, {"NO_COLOR", "1"}}));
    ASSERT_TRUE(talvo_->Expect(". Type /help, or ask Talvo anything. exit to quit.\ntalvo:/> ")) << talvo_->Shown();
  }

  int Reads() const { return fake_->Count("GET", kConversation); }

  std::filesystem::path dataHome_;
  std::unique_ptr<FakeService> fake_;
  std::unique_ptr<CourseRoutes> courses_;
  std::unique_ptr<AssistantRoutes> assistant_;
  std::unique_ptr<PtyChild> talvo_;
};

TEST_F(TurnAtTerminal, CtrlCStopsTheAssistantNotTheSession) {
  // `held` keeps the turn from finishing until Release, so Ctrl-C always arrives while the turn is
  // running.
  assistant_->Script({.messages = {Parse(R"({"say":"Finished anyway."})")}, .held = true});
  Start();
  talvo_->Type("explain fractions\n");
  ASSERT_TRUE(talvo_->Expect(kThinking + "\n")) << talvo_->Shown();
  // A Ctrl-C before the turn's first poll may come before the stop event is cleared.
  ASSERT_TRUE(Eventually([&] { return Reads() >= 2; }));

  // 0x03 is the byte a terminal sends for Ctrl-C.
  talvo_->Type("\x03");
  ASSERT_TRUE(talvo_->Expect("Stopped.\n")) << talvo_->Shown();
  // Each Ctrl-C posts one stop request; Stops counts the ones the fake received.
  ASSERT_TRUE(Eventually([&] { return assistant_->Stops() == 1; }));
  // Polling goes on after the stop.
  const int afterFirst = Reads();
  ASSERT_TRUE(Eventually([&] { return Reads() > afterFirst; })) << "polling goes on";

  talvo_->Type("\x03");
  ASSERT_TRUE(talvo_->Expect("Stopped.\n")) << talvo_->Shown();
  ASSERT_TRUE(Eventually([&] { return assistant_->Stops() == 2; }));
  const int afterSecond = Reads();
  ASSERT_TRUE(Eventually([&] { return Reads() > afterSecond; })) << "polling goes on";

  // After Release the held message arrives. The same turn prints it, and the prompt returns,
  // showing the session survived both Ctrl-Cs.
  assistant_->Release();
  ASSERT_TRUE(talvo_->Expect("Finished anyway.\ntalvo:/> ")) << talvo_->Shown();
  const std::string shown = talvo_->Shown();
  std::size_t stops = 0;
  // Searching again from at + 1 counts each "Stopped." once.
  for (std::size_t at = shown.find("Stopped."); at != std::string::npos; at = shown.find("Stopped.", at + 1)) ++stops;
  EXPECT_EQ(2u, stops) << "one line per Ctrl-C";
  for (const Recorded& stop : fake_->Requests()) {
    if (stop.path == "/api/v1/conversation/stop") {
      EXPECT_EQ("{}", stop.body);
    }
  }
  talvo_->Type("exit\n");
  EXPECT_EQ(0, talvo_->Wait());
}

TEST_F(TurnAtTerminal, TheDemoAssistantAnswersMovesAndAddsAPage) {
  // A delay of 0 ms makes the demo assistant answer with no wait.
  TalvoFake::ServeDemoAssistant(*assistant_, *courses_, 0ms);
  Start();
  talvo_->Type("what do I have?\n");
  ASSERT_TRUE(talvo_->Expect(kThinking + "\nYou have 5 courses. Ask me to open one, or to add a page.\n"
                             "Course  Lessons  Pages\nAlgèbre 1  4 lessons  10 pages\n"))
      << talvo_->Shown();
  ASSERT_TRUE(talvo_->Expect("talvo:/> "));

  talvo_->Type("open geometry\n");
  ASSERT_TRUE(talvo_->Expect("Opening Géométrie.\n→ /courses/Géométrie\ntalvo:/courses/Géométrie> "))
      << talvo_->Shown();

  talvo_->Type("add a page called Warm-up\n");
  // At a terminal the program asks before confirming, unlike the redirected run above. Answering
  // "y" confirms the action.
  ASSERT_TRUE(talvo_->Expect("Here is a draft page for Pythagore.\n"
                             "New page « Warm-up » in Géométrie › Pythagore, after « Théorème de Pythagore » "
                             "(visible, 3 blocks).\nConfirm? [y/N] "))
      << talvo_->Shown();
  talvo_->Type("y\n");
  ASSERT_TRUE(talvo_->Expect("Done.\ntalvo:/courses/Géométrie> ")) << talvo_->Shown();

  talvo_->Type("ls Triangles/Pythagore\n");
  // Listing the lesson shows the new page right after the page it was placed after, so the
  // confirmed write reached the course routes.
  ASSERT_TRUE(talvo_->Expect("Théorème de Pythagore\nWarm-up\n")) << talvo_->Shown();
  talvo_->Type("exit\n");
  EXPECT_EQ(0, talvo_->Wait());
}

}  // namespace
}  // namespace TalvoE2e
