/*
 * Implements the assistant's routes on the fake service around one State. That State is shared by
 * the AssistantRoutes object, its copies and every route closure, and one mutex guards the
 * conversation, the pending job, queued scripts, the responder, the stop count and stored actions.
 * Posting a message appends it, picks the next script or asks the responder, and stores the reply
 * as pending. Each conversation read then calls Advance, which counts reads until Finish appends
 * the reply's messages and sets the job's final state. Actions stored by Propose are served by id
 * and confirmed against their stored hash and revision. Test callbacks always run with the mutex
 * released.
 */
#include "assistant.h"

#include <deque>
#include <map>
#include <mutex>

#include "etag.h"

namespace TalvoFake {
namespace {

using Json = AssistantRoutes::Json;
using Clock = std::chrono::steady_clock;

// ReadAction and Confirm cut the action id out of the request path after this prefix, using its
// length.
constexpr std::string_view kActions = "/api/v1/actions/";
constexpr std::string_view kConfirm = "/confirm";

// reads counts conversation reads since the post, and released is set by Release for held replies.
struct Pending {
  AssistantRoutes::Reply reply;
  Clock::time_point posted;
  int reads = 0;
  bool released = false;
};

struct StoredAction {
  Json action;
  AssistantRoutes::Confirmation confirmation;
  AssistantRoutes::OnExecuted onExecuted;
};

// With exceptions off, malformed JSON gives a discarded value instead of throwing. That value is
// not an object, so later checks reject it.
Json Parsed(const std::string& body) { return Json::parse(body, nullptr, false); }

// A member of an object, with null standing for a missing one as the program reads it.
Json Member(const Json& object, const char* name) {
  // The const operator[] requires the key to exist, hence the contains check first.
  return object.is_object() && object.contains(name) ? object[name] : Json();
}

// These map the scripted error codes to the statuses described in the header; any other code gives
// 400.
int ErrorStatus(const std::string& code) {
  if (code == "proposal_expired") return 409;
  if (code == "confirm_in_talvo") return 403;
  return 400;
}

}  // namespace

struct AssistantRoutes::State {
  FakeService* service = nullptr;
  Options options;

  // The mutex guards every field after it; service and options are set only by the constructor.
  mutable std::mutex mutex;  // everything below
  Json messages = Json::array();
  int nextMessage = 1;
  std::string jobState = "done", jobReason;
  std::optional<Pending> pending;
  std::deque<Reply> scripts;
  Responder responder;
  int stops = 0;
  std::map<std::string, StoredAction> actions;
  int nextAction = 1;

  void Append(Json message);
  Json Document() const;
  void Post(Reply reply);
  void Advance();
  void Finish();
  std::string Propose(Json action, Confirmation confirmation, OnExecuted onExecuted);

  std::optional<Answer> Read(const Recorded& request);
  std::optional<Answer> Message(const Recorded& request);
  std::optional<Answer> Stop(const Recorded& request);
  std::optional<Answer> ReadAction(const Recorded& request);
  std::optional<Answer> Confirm(const Recorded& request);
};

// A fresh object is built so that "id" and "role" come first in the ordered JSON, followed by the
// message's other members in their order. A missing id takes the next counter value ("m1" for the
// first), while an explicit null drops the id without using up a number.
void AssistantRoutes::State::Append(Json message) {
  Json ordered = Json::object();
  const Json id = Member(message, "id");
  if (!message.contains("id")) {
    ordered["id"] = "m" + std::to_string(nextMessage++);
  } else if (!id.is_null()) {
    ordered["id"] = id;
  }
  ordered["role"] = message.contains("role") ? message["role"] : Json("assistant");
  for (auto& [name, value] : message.items()) {
    if (name != "id" && name != "role") ordered[name] = value;
  }
  messages.push_back(std::move(ordered));
}

// "reason" is included only when non-empty, so a plain finished job reads {"state":"done"}.
Json AssistantRoutes::State::Document() const {
  Json job = {{"state", jobState}};
  if (!jobReason.empty()) job["reason"] = jobReason;
  return Json{{"messages", messages}, {"job", std::move(job)}};
}

// A new post replaces any pending reply and restarts the read count from zero. The job starts
// "queued" only if the script asks for queued reads.
void AssistantRoutes::State::Post(Reply reply) {
  jobState = reply.queuedPolls > 0 ? "queued" : "running";
  jobReason.clear();
  pending = Pending{std::move(reply), Clock::now(), 0, false};
}

// A read of the conversation moves the job along its script.
void AssistantRoutes::State::Advance() {
  if (!pending) return;
  Pending& p = *pending;
  // Example with queuedPolls 2, runningPolls 1, no runningFor and not held: reads 1 and 2 show
  // "queued", read 3 shows "running", and read 4 finishes. The time and hold conditions keep the
  // job running after the counts are used up.
  const int read = ++p.reads;
  if (read <= p.reply.queuedPolls) {
    jobState = "queued";
  } else if (read <= p.reply.queuedPolls + p.reply.runningPolls ||
             Clock::now() - p.posted < p.reply.runningFor || (p.reply.held && !p.released)) {
    jobState = "running";
  } else {
    Finish();
  }
}

// With nothing pending this does nothing, so Message may call it unconditionally. The reply is
// moved out and pending cleared before appending.
void AssistantRoutes::State::Finish() {
  if (!pending) return;
  Reply reply = std::move(pending->reply);
  pending.reset();
  for (Json& message : reply.messages) Append(std::move(message));
  jobState = reply.state;
  jobReason = reply.reason;
}

// Takes the lock itself, which is why Message releases the mutex before calling a responder that
// may propose through a Handle. The generated id is placed first so the ordered JSON keeps it in
// front.
std::string AssistantRoutes::State::Propose(Json action, Confirmation confirmation, OnExecuted onExecuted) {
  std::lock_guard lock(mutex);
  if (!Member(action, "id").is_string()) {
    Json withId = {{"id", "act-" + std::to_string(nextAction++)}};
    withId.update(action);
    action = std::move(withId);
  }
  const std::string id = action["id"];
  // Assignment replaces any stored action with the same id, including its confirmation and
  // callback.
  actions[id] = {std::move(action), std::move(confirmation), std::move(onExecuted)};
  return id;
}

// Advance runs before the document is built, so this very read can be the one that sees the job
// finish. The tag is computed from the exact body text, so identical documents carry identical
// tags.
std::optional<Answer> AssistantRoutes::State::Read(const Recorded& request) {
  std::string body;
  {
    std::lock_guard lock(mutex);
    Advance();
    body = Document().dump();
  }
  if (!options.etags) return Answer::Json(200, body);
  return Conditional(body, StrongTag(body), request);
}

std::optional<Answer> AssistantRoutes::State::Message(const Recorded& request) {
  const Json body = Parsed(request.body);
  const Json focus = Member(body, "focus");
  // The message must be a string and focus either absent, null or an object; anything else,
  // including unparsable JSON, gets 400.
  if (!Member(body, "message").is_string() || !(focus.is_null() || focus.is_object())) {
    return Answer::Error(400, "bad_request");
  }
  const std::string text = body["message"];
  std::optional<Reply> reply;
  Responder respond;
  {
    std::lock_guard lock(mutex);
    Finish();  // a message posted while the assistant works ends that work first
    Append(Json{{"role", "user"}, {"say", text}});
    // The job shows "queued" here, and Post below sets its real starting state.
    jobState = "queued";
    jobReason.clear();
    // Queued scripts take precedence over the responder. With neither, the default reply adds no
    // messages and ends "done" on the first read.
    if (!scripts.empty()) {
      reply = std::move(scripts.front());
      scripts.pop_front();
    }
    // The responder is copied under the lock so that a concurrent Respond cannot swap it during
    // the call.
    respond = responder;
  }
  if (!reply) {
    // Unlocked: the responder may propose actions.
    Handle handle(*this);
    reply = respond ? respond(text, focus, handle) : Reply{};
  }
  // Another request may have run while unlocked; Post simply replaces whatever is pending now.
  std::lock_guard lock(mutex);
  Post(*std::move(reply));
  return Answer::Json(200, "{}");
}

// Every stop is counted, but only a reply marked endsOnStop is cut short; other work carries on to
// its scripted end.
std::optional<Answer> AssistantRoutes::State::Stop(const Recorded&) {
  std::lock_guard lock(mutex);
  ++stops;
  if (pending && pending->reply.endsOnStop) {
    pending.reset();
    jobState = "stopped";
    jobReason.clear();
  }
  return Answer::Json(200, "{}");
}

std::optional<Answer> AssistantRoutes::State::ReadAction(const Recorded& request) {
  // The id is the whole rest of the path and may contain "/".
  const std::string id = request.PathOnly().substr(kActions.size());
  std::lock_guard lock(mutex);
  const auto it = actions.find(id);
  if (it == actions.end()) return Answer::Error(404, "not_found");
  return Answer::Json(200, Json{{"action", it->second.action}}.dump());
}

std::optional<Answer> AssistantRoutes::State::Confirm(const Recorded& request) {
  const std::string path = request.PathOnly();
  // The POST route covers the whole prefix, so paths not ending in "/confirm" get no answer here.
  if (!path.ends_with(kConfirm)) return std::nullopt;
  // For "/api/v1/actions/a/b/confirm", 27 characters minus the 16 of the prefix and the 8 of the
  // suffix leaves the id "a/b".
  const std::string id = path.substr(kActions.size(), path.size() - kActions.size() - kConfirm.size());
  const Json body = Parsed(request.body);
  if (!body.is_object()) return Answer::Error(400, "bad_request");

  OnExecuted ran;
  Json action;
  Answer answer;
  {
    std::lock_guard lock(mutex);
    const auto it = actions.find(id);
    if (it == actions.end()) return Answer::Error(404, "not_found");
    StoredAction& stored = it->second;
    // A missing stored revision counts as 0. A missing hash on both sides compares as null equal
    // to null, so it matches.
    const Json revision = Member(stored.action, "revision");
    if (Member(body, "proposal_hash") != Member(stored.action, "proposal_hash") ||
        Member(body, "revision") != (revision.is_null() ? Json(0) : revision)) {
      return Answer::Error(409, "proposal_expired");
    }
    const Confirmation& outcome = stored.confirmation;
    // A scripted error is only reached once the request is up to date; an outdated request always
    // gets proposal_expired.
    if (!outcome.error.empty()) {
      Json error = {{"code", outcome.error}};
      if (outcome.url) error["url"] = *outcome.url;
      return Answer::Json(ErrorStatus(outcome.error), error.dump());
    }
    if (!outcome.status) return Answer::Json(200, "{}");
    // The status is written into the stored action, so the callback fires only on the first
    // transition to "executed".
    if (*outcome.status == "executed" && Member(stored.action, "status") != "executed") {
      ran = stored.onExecuted;
    }
    stored.action["status"] = *outcome.status;
    // The copy taken under the lock feeds both the callback and the answer.
    action = stored.action;
  }
  // Unlocked: the callback may change other routes' data.
  if (ran) ran(action);
  return Answer::Json(200, Json{{"action", action}}.dump());
}

// Each route closure holds its own share of the State, so the routes keep working after this
// object is gone. Refusal is checked before any handler runs.
AssistantRoutes::AssistantRoutes(FakeService& service, Options options)
    : state_(std::make_shared<State>()) {
  state_->service = &service;
  state_->options = options;
  using Handler = std::optional<Answer> (State::*)(const Recorded&);
  const auto route = [&](const char* method, const char* path, Handler handler) {
    service.Route(method, path, [state = state_, handler](const Recorded& request) -> std::optional<Answer> {
      if (auto refused = state->service->Refusal(request)) return refused;
      return ((*state).*handler)(request);
    });
  };
  route("GET", "/api/v1/conversation", &State::Read);
  route("POST", "/api/v1/conversation/messages", &State::Message);
  route("POST", "/api/v1/conversation/stop", &State::Stop);
  route("GET", "/api/v1/actions/", &State::ReadAction);
  route("POST", "/api/v1/actions/", &State::Confirm);
}

void AssistantRoutes::Add(Json message) {
  std::lock_guard lock(state_->mutex);
  state_->Append(std::move(message));
}

void AssistantRoutes::Script(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(reply));
}

void AssistantRoutes::Respond(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

// Only the reply pending now is affected; a reply posted later starts unreleased.
void AssistantRoutes::Release() {
  std::lock_guard lock(state_->mutex);
  if (state_->pending) state_->pending->released = true;
}

// Unlike a read, this does not call Advance, so looking never moves the job.
Json AssistantRoutes::Conversation() const {
  std::lock_guard lock(state_->mutex);
  return state_->Document();
}

int AssistantRoutes::Stops() const {
  std::lock_guard lock(state_->mutex);
  return state_->stops;
}

std::string AssistantRoutes::Propose(Json action, Confirmation confirmation, OnExecuted onExecuted) {
  return state_->Propose(std::move(action), std::move(confirmation), std::move(onExecuted));
}

// Returns a copy, or null JSON for an unknown id.
Json AssistantRoutes::Action(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->actions.find(id);
  return it == state_->actions.end() ? Json() : it->second.action;
}

// The raw State pointer is used only during a responder call inside Message, while the route
// closure keeps the State alive.
std::string AssistantRoutes::Handle::Propose(Json action, Confirmation confirmation, OnExecuted onExecuted) {
  return state_->Propose(std::move(action), std::move(confirmation), std::move(onExecuted));
}

}  // namespace TalvoFake
