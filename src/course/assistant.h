#pragma once
// Assistant turns and the review of the actions the service proposes: the one road by which
// the terminal changes course content.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "text/json.h"

namespace TalvoCli::Program {

/// One request to the assistant: posts it with the current place, waits while the assistant
/// works (Ctrl-C in the session sends a stop), prints the replies, follows a move and reviews
/// every proposed action. Gives the exit code; service errors travel up as ApiError.
int Turn(std::string_view request, bool interactive, bool yes);

/// The columns and cards of an assistant's table, one line each; nothing for none.
void PrintTable(const Json* table);

/// Shows a proposed action and settles it: reports one that cannot go on, prints the plan,
/// stops after a dry run, sends a tier other than "T1" to the web application, asks (or takes
/// `yes`), confirms and reports the outcome. Gives 0, 1 or 2.
int Review(const std::optional<Json>& action, bool interactive, bool yes, bool dryRun);

/// The plan of an action, on standard output.
void PrintPlan(const Json& action);

/// What turns and reviews reach outside the process besides the service. Tests replace them.
struct AssistantPorts {
  /// Waits up to `limit` for the stop event; true when it is set.
  std::function<bool(std::chrono::milliseconds limit)> waitForStop;
  /// The monotonic clock of the turn's time limit.
  std::function<std::chrono::steady_clock::time_point()> now;
  /// 32 lower-case hexadecimal digits of a fresh random GUID.
  std::function<std::string()> newGuid;
  /// Standard input is not a console.
  std::function<bool()> inputRedirected;

  static AssistantPorts Real();
};

/// The ports in use; the real ones unless a test put others in place.
AssistantPorts& Assistant();

}  // namespace TalvoCli::Program
