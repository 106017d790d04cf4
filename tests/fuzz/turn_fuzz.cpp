// Assistant turns against a scripted service: whatever the conversation, the actions and the
// confirmations hold (odd types, repeated ids, a job that never ends, failures), a turn polls
// at most once per pause for at most its time limit, reads each proposed action once,
// fails only with a service error or as a malformed answer, and prints clean UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "course/assistant.h"
#include "course/places.h"
#include "fuzz_check.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/out.h"
#include "shell/program.h"
#include "shell/repl.h"
#include "text/json.h"
#include "text/utf.h"

namespace {

using namespace TalvoCli;
using namespace std::chrono_literals;

const std::vector<std::string> kIds = {"m1", "m2", "m3", "a/1", "c1", ""};
const std::vector<std::string> kTexts = {"", " ", "Hello", "\u001B[31mred", "caf\u00E9", "\u009Bx"};
const std::vector<std::string> kStates = {"queued", "running", "done", "failed", "stopped", ""};
const std::vector<std::string> kStatuses = {"ready_for_review", "executed", "unavailable", "expired",
                                            "ready", "other", ""};
const std::vector<std::string> kAnswers = {"y", "yes", "n", "", " YES "};

struct Answer {
  std::int32_t status = 200;
  std::string body;
  bool responds = true;
};

struct Script {
  bool etags = false;
  // Each GET of the conversation takes the front answer and drops it only while another remains
  // behind it, so a script of one answer serves that answer to every poll.
  std::deque<Answer> conversation;  // the first read, then each poll; the last one repeats
  std::map<std::string, Answer> others;
  // Keyed by method and path together, so a GET and a POST to the same action path are counted
  // apart.
  std::map<std::string, int> requests;
  int polls = 0;
  int total = 0;

  std::optional<Win32::Response> Serve(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& headers) {
    const std::string path(url.substr(Api::Origin.size()));
    ++requests[std::string(method) + " " + path];
    // The count is raised inside the check, so the 2001st request of one input fails here,
    // whatever the turn was doing.
    FUZZ_CHECK(++total <= 2000);
    Answer answer;
    // Only this request counts as a poll; action reads, confirmations, stops and tree loads go to
    // the fixed answers in others.
    if (method == "GET" && path == "/api/v1/conversation") {
      ++polls;
      answer = conversation.front();
      if (conversation.size() > 1) conversation.pop_front();
    } else if (const auto it = others.find(path); it != others.end()) {
      answer = it->second;
    } else {
      // A path with no scripted answer, such as an action id the table does not list, gets a plain
      // 404 with a service error code.
      answer = {404, "{\"code\":\"not_available\"}"};
    }
    if (!answer.responds) return std::nullopt;
    // The tag comes from the body alone, so two polls that get the same body carry the same tag.
    // With ETags on, the repeat is answered 304 with an empty body whenever the request sends that
    // tag back.
    const std::string tag = "\"" + std::to_string(std::hash<std::string>{}(answer.body)) + "\"";
    Win32::Response response{answer.body, etags ? std::optional(tag) : std::nullopt, answer.status};
    if (etags && headers && headers->find("If-None-Match: " + tag + "\r\n") != std::string::npos) {
      response.Status = 304;
      response.Body = "";
    }
    return response;
  }
};

// These globals are shared with the lambdas set up once in LLVMFuzzerInitialize, so each input
// must reset them before the turn starts.
Script* script = nullptr;
// A fake clock: it moves only when waitForStop is called, by exactly the pause it was given.
std::chrono::milliseconds elapsed{0};
// Queued answers for waitForStop; once the queue is empty every later pause reports no stop, so
// the turn runs on until its time limit.
std::deque<bool> stops;
// Lines the user types when asked to confirm; once they run out the line source returns nullopt,
// as at the end of input.
std::deque<std::string> typed;

std::string Pick(FuzzedDataProvider& in, const std::vector<std::string>& from) {
  return from[in.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

// A member's value: mostly the expected text, now and then another type or null.
Json Value(FuzzedDataProvider& in, const std::vector<std::string>& texts) {
  // Draws 0 to 2 give null, a number or an empty array; the other nine of twelve give one of the
  // expected texts.
  switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0: return Json(nullptr);
    case 1: return Json(in.ConsumeIntegral<int>());
    case 2: return Json::array();
    default: return Json(Pick(in, texts));
  }
}

Json Table(FuzzedDataProvider& in) {
  Json columns = Json::array(), cards = Json::array();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) columns.push_back(Value(in, kTexts));
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    Json card = Json::object(), context = Json::array();
    if (in.ConsumeBool()) card["label"] = Value(in, kTexts);
    if (in.ConsumeBool()) card["title"] = Value(in, kTexts);
    for (int c = in.ConsumeIntegralInRange(0, 2); c > 0; --c) context.push_back(Value(in, kTexts));
    card["context"] = std::move(context);
    cards.push_back(std::move(card));
  }
  return Json{{"columns", std::move(columns)}, {"cards", std::move(cards)}};
}

Json Message(FuzzedDataProvider& in) {
  Json message = Json::object();
  if (in.ConsumeBool()) message["id"] = Value(in, kIds);
  // One message in six claims the user role, so the turn also meets messages it did not write.
  message["role"] = in.ConsumeIntegralInRange(0, 5) == 0 ? "user" : "assistant";
  if (in.ConsumeBool()) message["say"] = Value(in, kTexts);
  if (in.ConsumeIntegralInRange(0, 3) == 0) message["table"] = Table(in);
  if (in.ConsumeIntegralInRange(0, 3) == 0) {
    message["navigation"] = Json{{"status", Value(in, {"ready", "other"})}, {"notebook_id", Value(in, kIds)}};
  }
  if (in.ConsumeIntegralInRange(0, 2) == 0) {
    message["action"] = Json{{"status", Value(in, kStatuses)}, {"id", Value(in, kIds)}};
  }
  return message;
}

Json Conversation(FuzzedDataProvider& in) {
  Json messages = Json::array();
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) messages.push_back(Message(in));
  Json document = Json{{"messages", std::move(messages)}};
  if (in.ConsumeBool()) document["job"] = Json{{"state", Value(in, kStates)}, {"reason", Value(in, kTexts)}};
  return document;
}

Json Action(FuzzedDataProvider& in, const std::string& id) {
  Json action = Json{{"id", id}, {"status", Value(in, kStatuses)}};
  if (in.ConsumeBool()) action["tier"] = Value(in, {"T1", "T2", "t1"});
  if (in.ConsumeBool()) action["kind"] = Value(in, {"course_page", "terminal_page_edit", "x"});
  if (in.ConsumeBool()) action["say"] = Value(in, kTexts);
  if (in.ConsumeBool()) action["reason"] = Value(in, {"page_content_changed", "quota"});
  // The revision is either a number or the text "1", which tests the reader's type check on this
  // field.
  if (in.ConsumeBool()) action["revision"] = in.ConsumeBool() ? Json(in.ConsumeIntegral<int>()) : Json("1");
  if (in.ConsumeBool()) action["proposal_hash"] = Value(in, kTexts);
  if (in.ConsumeBool()) {
    action["preview"] = Json{{"course_page", Json{{"title", Value(in, kTexts)}, {"block_count", Value(in, kTexts)}}},
                             {"terminal_page_edit", Json{{"title", Value(in, kTexts)}, {"diff", Value(in, kTexts)}}}};
  }
  return action;
}

// Mostly well-formed answers; now and then raw bytes or a failure.
Answer MakeAnswer(FuzzedDataProvider& in, const Json& wellFormed) {
  Answer answer;
  // Six of the sixteen draws give a failure of some kind; the other ten give the well-formed body.
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: answer.body = in.ConsumeRandomLengthString(64); break;
    case 1: answer = {404, ""}; break;
    case 2: answer = {500, "{\"code\":\"unavailable\"}"}; break;
    case 3: answer = {409, "{\"code\":\"proposal_expired\"}"}; break;
    // The URL carries an escaped control character, which must not reach the terminal raw if the
    // error is printed.
    case 4: answer = {403, "{\"code\":\"confirm_in_talvo\",\"url\":\"/Talvo/\\u001b\"}"}; break;
    case 5: answer.responds = false; break;
    default: answer.body = JsonText::WriteEscaped(wellFormed);
  }
  return answer;
}

class Capture final : public Out::Sink {
 public:
  void Write(Platform::Stream, std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  script = new Script();
  Api::Ports ports;
  ports.Send = [](std::string_view method, std::string_view url, const std::optional<std::string>& headers,
                  const std::optional<std::string>&) { return script->Serve(method, url, headers); };
  ports.Load = [] { return std::optional<std::string>(R"({"access_token":"a1","refresh_token":"r1"})"); };
  ports.Save = [](const std::string&) { FUZZ_CHECK(!"the login is never saved here"); };
  ports.Delete = [] { FUZZ_CHECK(!"the login is never deleted here"); };
  ports.Coordinate = [](const std::function<void()>& operation) { operation(); };
  Program::Service = new Api(Api::Parse(ports.Load()), std::move(ports));

  Program::AssistantPorts& assistant = Program::Assistant();
  assistant.now = [] { return std::chrono::steady_clock::time_point() + elapsed; };
  // Each pause adds its full limit to the clock before any stop is popped. At 800 ms a pause, 375
  // pauses bring the clock to 300 s.
  assistant.waitForStop = [](std::chrono::milliseconds limit) {
    elapsed += limit;
    if (stops.empty()) return false;
    const bool stop = stops.front();
    stops.pop_front();
    return stop;
  };
  // A fixed id keeps every request the same from run to run.
  assistant.newGuid = [] { return std::string(32, '0'); };
  assistant.inputRedirected = [] { return false; };
  Program::SetLineSource([]() -> std::optional<std::string> {
    if (typed.empty()) return std::nullopt;
    std::string line = typed.front();
    typed.pop_front();
    return line;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  *script = Script();
  script->etags = in.ConsumeBool();
  elapsed = 0ms;
  stops.clear();
  typed.clear();
  // Up to four stop answers are queued; after them no stop is ever reported.
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) stops.push_back(in.ConsumeBool());
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) typed.push_back(Pick(in, kAnswers));
  const bool interactive = in.ConsumeBool(), yes = in.ConsumeBool();

  for (int n = in.ConsumeIntegralInRange(1, 5); n > 0; --n) {
    script->conversation.push_back(MakeAnswer(in, Conversation(in)));
  }
  // Now and then the job runs to the end of the time limit (375 polls: kept rare for speed).
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    // Appended last, this running job with no messages is what every later poll sees, so the turn
    // can only end by its time limit or by a stop.
    script->conversation.push_back({200, R"({"messages":[],"job":{"state":"running"}})"});
  }
  script->others["/api/v1/conversation/messages"] = MakeAnswer(in, Json::object());
  script->others["/api/v1/conversation/stop"] = MakeAnswer(in, Json::object());
  script->others["/api/v1/tree"] = MakeAnswer(in, Json{{"courses", Json::array({Json{{"id", "c1"}, {"title", "C"}}})}});
  script->others["/api/v1/tree?course=c1"] = MakeAnswer(in, Json{{"entries", Json::array()}});
  // Each id gets both an action read and a confirmation, including "a/1", whose path has one
  // segment more, and the empty id.
  for (const std::string& id : kIds) {
    script->others["/api/v1/actions/" + id] = MakeAnswer(in, Json{{"action", Action(in, id)}});
    Json confirmed = Json{{"action", Json{{"status", Value(in, kStatuses)}}}};
    script->others["/api/v1/actions/" + id + "/confirm"] = MakeAnswer(in, confirmed);
  }

  // Clears any course place left by the previous input, so each turn starts from the same context.
  Program::ResetCourseContext();
  Capture capture;
  Out::Sink* previous = Out::SetSink(&capture);
  // Only service errors and runtime errors are expected. Any other exception leaves
  // LLVMFuzzerTestOneInput and is reported as a failure.
  try {
    Program::Turn(in.ConsumeRandomLengthString(16), interactive, yes);
  } catch (const ApiError&) {
  } catch (const std::runtime_error&) {
    // A malformed answer: a failure of its own, not a service error.
  }
  // Flushed before the old sink comes back, so any output Out still holds lands in the capture and
  // is checked below.
  Out::Flush();
  Out::SetSink(previous);

  // The first read, then one poll per pause of 800 ms for at most 300 s.
  FUZZ_CHECK(script->polls <= 1 + 375);
  for (const auto& [request, count] : script->requests) {
    if (request.starts_with("GET /api/v1/actions/") || request.starts_with("POST /api/v1/actions/")) {
      // With at most four messages per conversation answer, a limit of four reads or confirmations
      // per action means each proposing message is acted on at most once.
      FUZZ_CHECK(count <= 4);  // once per message that proposes it
    }
  }
  FUZZ_CHECK(Utf::IsValid(capture.text));
  for (std::size_t at = 0; at < capture.text.size();) {
    const char32_t c = Utf::Next(capture.text, at);
    // Allowed are tab, line feed and every code point from space up, except DEL and the C1 range
    // 0x80 to 0x9F. So the ESC and U+009B in the scripted texts must have been removed.
    FUZZ_CHECK(c == U'\t' || c == U'\n' || (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F)));
  }
  return 0;
}
