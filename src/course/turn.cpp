#include <set>
#include <string>

#include "service/answer.h"
#include "course/assistant.h"
#include "course/places.h"
#include "platform/guid.h"
#include "platform/terminal.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "shell/repl.h"
#include "text/unicode.h"

namespace TalvoCli::Program {
namespace {

using namespace std::chrono_literals;
using Answer::Member;
using Answer::Object;
using Answer::Text;

constexpr auto kPollPause = 800ms;
constexpr auto kTurnLimit = 300s;
constexpr std::string_view kConversation = "/api/v1/conversation";

// The ids of the messages already in the conversation before the post. A message without
// an id stands for every other message without one.
class SeenMessages {
 public:
  explicit SeenMessages(const Json& conversation) {
    for (const Json& message : Answer::OrEmpty(Answer::Array(conversation, "messages"))) {
      if (Member(message, "id") != nullptr) {
        ids_.insert(Text(message, "id"));
      } else {
        withoutId_ = true;
      }
    }
  }
  bool Has(const Json& message) const {
    return Member(message, "id") != nullptr ? ids_.contains(Text(message, "id")) : withoutId_;
  }

 private:
  std::set<std::string, std::less<>> ids_;
  bool withoutId_ = false;
};

std::string JobState(const Json& conversation) {
  const Json* job = Object(conversation, "job");
  return job != nullptr ? Text(*job, "state") : std::string();
}

// A cell of a table: text, or empty for JSON null.
std::string Cell(const Json& value) {
  if (value.is_null()) return {};
  if (!value.is_string()) Answer::Malformed("a table cell is not a text");
  return value.get<std::string>();
}

void Stop() {
  try {
    Service->Post("/api/v1/conversation/stop", Json::object());
  } catch (const ApiError&) {
    // The assistant may have finished meanwhile; the user hears "stopped" all the same.
  }
  Out::Line(Messages::T("stopped"));
  Out::Flush();  // seen now, not when the turn ends
  StopSignal.Reset();
}

// Polls until the assistant's work ends or the time is up; gives the last document.
Json Poll(Json last, std::optional<std::string> tag) {
  AssistantPorts& ports = Assistant();
  const auto started = ports.now();
  while (ports.now() - started < kTurnLimit) {
    if (ports.waitForStop(kPollPause)) Stop();
    std::optional<std::string> etag;
    if (std::optional<Json> answer = Service->Send("GET", kConversation, std::nullopt, tag, etag)) {
      last = std::move(*answer);
      tag = std::move(etag);
    }
    const std::string state = JobState(last);
    if (state != "queued" && state != "running") break;
  }
  return last;
}

void Follow(const Json& navigation) {
  if (Text(navigation, "status") != "ready" || Member(navigation, "notebook_id") == nullptr) return;
  try {
    Here = &Places->Resolve(Places->Root, "/courses/" + Text(navigation, "notebook_id"));
  } catch (const ApiError&) {
    return;  // a course the tree doesn't hold: the user stays where they are
  }
  Out::Line(Messages::T("moved", {Here->Path()}));
}

// Prints one new assistant message and settles its action; gives the review's code, if any.
std::optional<int> Reply(const Json& message, bool interactive, bool yes) {
  const std::string say = Text(message, "say");
  if (const std::string_view text = Unicode::Trim(say); !text.empty()) Out::Line(text);
  PrintTable(Object(message, "table"));
  if (const Json* navigation = Object(message, "navigation")) Follow(*navigation);
  const Json* action = Object(message, "action");
  if (action == nullptr || Text(*action, "status") != "ready_for_review") return std::nullopt;
  std::optional<std::string> etag;
  const std::optional<Json> answer =
      Service->Send("GET", "/api/v1/actions/" + Text(*action, "id"), std::nullopt, std::nullopt, etag);
  const Json* proposed = answer ? Object(*answer, "action") : nullptr;
  return Review(proposed ? std::optional<Json>(*proposed) : std::nullopt, interactive, yes, false);
}

}  // namespace

AssistantPorts AssistantPorts::Real() {
  AssistantPorts ports;
  ports.waitForStop = [](std::chrono::milliseconds limit) { return StopSignal.Wait(limit); };
  ports.now = [] { return std::chrono::steady_clock::now(); };
  ports.newGuid = [] { return Platform::NewGuidHex(); };
  ports.inputRedirected = [] { return Platform::Terminal::InputRedirected(); };
  return ports;
}

AssistantPorts& Assistant() {
  static AssistantPorts* ports = new AssistantPorts(AssistantPorts::Real());  // lives for the process
  return *ports;
}

int Turn(std::string_view request, bool interactive, bool yes) {
  // Like a command, a turn starts holding no node but the current place.
  Places->Collect(Here);
  if (!interactive) RestoreLocation();

  std::optional<std::string> tag;
  std::optional<Json> first = Service->Send("GET", kConversation, std::nullopt, std::nullopt, tag);
  Json last = first ? std::move(*first) : Json::object();
  const SeenMessages seen(last);

  Json body = Json::object();
  body["message"] = std::string(request);
  body["client_id"] = "cli-" + Assistant().newGuid().substr(0, 16);
  if (std::optional<Json> focus = Here->Focus()) body["focus"] = std::move(*focus);
  Service->Post("/api/v1/conversation/messages", body);

  Out::Error(Messages::T("thinking"));
  StopSignal.Reset();
  last = Poll(std::move(last), std::move(tag));

  int result = 0;
  for (const Json& message : Answer::OrEmpty(Answer::Array(last, "messages"))) {
    if (seen.Has(message) || Text(message, "role") != "assistant") continue;
    if (std::optional<int> reviewed = Reply(message, interactive, yes)) result = *reviewed;
  }
  if (JobState(last) == "failed") {
    const Json* job = Object(last, "job");
    Out::Error(Messages::T("turn_failed", {Text(*job, "reason")}));
    return 1;
  }
  return result;
}

void PrintTable(const Json* table) {
  if (table == nullptr) return;
  const Json& columns = Answer::OrEmpty(Answer::Array(*table, "columns"));
  if (!columns.empty()) {
    std::string line;
    for (const Json& column : columns) {
      if (&column != &columns.front()) line += "  ";
      line += Cell(column);
    }
    Out::Line(line);
  }
  for (const Json& card : Answer::OrEmpty(Answer::Array(*table, "cards"))) {
    std::string line = Member(card, "label") != nullptr ? Text(card, "label") : Text(card, "title");
    for (const Json& context : Answer::OrEmpty(Answer::Array(card, "context"))) {
      line += "  ";
      line += Cell(context);
    }
    Out::Line(line);
  }
}

}  // namespace TalvoCli::Program
