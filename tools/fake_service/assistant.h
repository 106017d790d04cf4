#pragma once
// The service's assistant, scripted for tests and driven by the demo: one conversation,
// served with ETags and 304, whose job stays busy after each posted message for a scripted
// number of reads or a time and then appends the reply; and the store of the actions those
// replies propose, with scripted answers to their confirmation.
//
//   GET  /api/v1/conversation             {"messages":[...],"job":{"state":..,"reason":..}}
//   POST /api/v1/conversation/messages    {"message":..,"client_id":..,"focus":..}
//   POST /api/v1/conversation/stop        {}
//   GET  /api/v1/actions/<id>             {"action":{...}}   (the id may hold "/")
//   POST /api/v1/actions/<id>/confirm     {"proposal_hash":..,"revision":..}
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.h"

namespace TalvoFake {

/// What the assistant does with one posted message. After the post the job shows "queued"
/// for `queuedPolls` reads of the conversation, then "running" for `runningPolls` reads, then
/// "running" until `runningFor` has passed since the post, then (when `held`) "running"
/// until Release; the read after that finds `messages` appended and the job in `state`.
struct ScriptedReply {
  std::vector<nlohmann::ordered_json> messages{};  // as AssistantRoutes::Add takes them
  int queuedPolls = 0;
  int runningPolls = 0;
  std::chrono::milliseconds runningFor{0};
  bool held = false;
  std::string state = "done";
  std::string reason{};     // the job's "reason"; left out when empty
  bool endsOnStop = false;  // a stop request ends the work: state "stopped", no messages
};

/// The answer to the confirmation of an action.
struct ConfirmAnswer {
  /// {"action":{...,"status":...}}; none: an answer without "action". "executed" also marks
  /// the stored action executed and runs its callback, once.
  std::optional<std::string> status = "executed";
  /// When set, this error instead: "proposal_expired" (409), "confirm_in_talvo" (403), or
  /// another code (400).
  std::string error{};
  std::optional<std::string> url{};  // the "url" member of the error's body
};

struct AssistantOptions {
  bool etags = true;  // false: the conversation is served without ETags, never 304
};

class AssistantRoutes {
 public:
  using Json = nlohmann::ordered_json;
  using Reply = ScriptedReply;
  using Confirmation = ConfirmAnswer;
  using Options = AssistantOptions;

  class Handle;
  /// Chooses the reply to a posted message from its text and its "focus" (null when the
  /// message had none). It may add actions through the handle.
  using Responder = std::function<Reply(const std::string& text, const Json& focus, Handle& assistant)>;
  /// Runs when a confirmation first makes an action "executed", with the action.
  using OnExecuted = std::function<void(const Json& action)>;

  /// Adds the routes, each refusing a request without an active bearer token first. The
  /// routes hold the data themselves; copies of this object share it.
  explicit AssistantRoutes(FakeService& service, Options options = {});

  /// Appends a message to the conversation now: a message that was there before a turn.
  /// A message without "role" gets "assistant"; without "id" the next id "m<n>"; a message
  /// whose "id" is null is served without one.
  void Add(Json message);
  /// Queues the reply to the next posted message; replies go in the order queued.
  void Script(Reply reply);
  /// Replies to posted messages when no script is queued (without either: an empty reply).
  void Respond(Responder responder);
  /// Lets a held job end at the next read.
  void Release();
  /// The conversation document as the next read would find it, before that read moves the job.
  Json Conversation() const;
  /// Stop requests received so far.
  int Stops() const;

  /// Stores an action to be read and confirmed; it gets the id "act-<n>" when it has none.
  /// Gives its id. An action of the same id is replaced. A confirmation whose
  /// "proposal_hash" or "revision" differs from the stored action's is answered
  /// "proposal_expired", whatever `confirmation` says.
  std::string Propose(Json action, Confirmation confirmation = {}, OnExecuted onExecuted = {});
  /// The stored action; null when there is none of that id.
  Json Action(const std::string& id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

/// What a responder may use of the assistant while it chooses a reply.
class AssistantRoutes::Handle {
 public:
  explicit Handle(State& state) : state_(&state) {}
  /// As AssistantRoutes::Propose.
  std::string Propose(Json action, Confirmation confirmation = {}, OnExecuted onExecuted = {});

 private:
  State* state_;
};

}  // namespace TalvoFake
