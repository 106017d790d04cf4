#pragma once
// The interactive session, and the small helpers other commands share with it: reading a
// logical line, splitting a line into words, the user's command shell, the browser and the
// stop event that Ctrl-C sets.
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"

namespace TalvoCli::Program {

/// Manual-reset event, unset at start. Set by each Ctrl-C while the session runs; an
/// assistant turn resets it and waits on it. Lives until the process ends.
extern Platform::StopEvent& StopSignal;

/// What the session reaches outside itself. Default() wires the program's own parts; tests
/// put recorders in their place.
struct ReplContext {
  /// Shows the arrival screen; false when it showed nothing.
  std::function<bool(std::string_view version, bool signedIn)> arrival;
  std::function<bool()> loggedIn;
  /// Moves the current place to the saved location; called only when signed in. A service
  /// error it raises is ignored.
  std::function<void()> restoreLocation;
  std::function<void()> installInterruptHandler;
  /// Starts the daily update notice. An invalid future means no task; a valid one gives the
  /// newer version to announce, or none. It is never waited for, so it must not block in its
  /// destructor (a promise's future, not one of std::async).
  std::function<std::future<std::optional<std::string>>()> startNotice;
  /// The short text of the current place for the prompt.
  std::function<std::string()> shortPlace;
  /// Runs the text after "!".
  std::function<void(std::string_view command)> shell;
  /// The command table with interactive true; `words` is not empty.
  std::function<int(std::span<const std::string> words)> command;
  /// The words of a navigation command for a line, none when the line is not one.
  std::function<std::optional<std::vector<std::string>>(std::string_view line)> navigation;
  /// One assistant turn with the trimmed line, interactive, without confirmation.
  std::function<int(std::string_view line)> turn;

  static ReplContext Default();
};

/// Runs the interactive session until "exit", "quit" or the end of input; always 0. A
/// service error ends only the line that raised it.
int Repl();
int Repl(const ReplContext& context);

/// Where ReadLine takes its physical lines from (without line ends); none is the end of
/// input. An empty source means standard input.
using LineSource = std::function<std::optional<std::string>()>;

/// Replaces the line source; returns the previous one.
LineSource SetLineSource(LineSource source);

/// One logical line: physical lines that end with a backslash continue on the next (the
/// backslash becomes a line feed, "... " is prompted); byte-order marks at the start of a
/// physical line are dropped. None at the end of input when nothing was gathered.
std::optional<std::string> ReadLine();

/// One physical line, for an answer to a question: no continuation, byte-order marks at its
/// start dropped. None at the end of input.
std::optional<std::string> ReadAnswerLine();

/// The words of a line: spaces (U+0020 only) separate words outside double quotation marks;
/// a quotation mark switches quoting and is dropped; there are no escapes and no empty words.
std::vector<std::string> Words(std::string_view line);

/// Runs the text unchanged in the user's command shell and waits; "shell_failed" on standard
/// error when it cannot be started or waited for.
void Shell(std::string_view command);

/// Asks the system to open the address with its default handler; true when the request was
/// made. Prints nothing and never fails.
bool OpenInBrowser(std::string_view address) noexcept;

/// Cuts a stream of input pieces into physical lines. A line ends at a line feed, and a
/// carriage return right before it belongs to the line end; the last line may lack one.
/// Invalid UTF-8 becomes U+FFFD. After the end of input it keeps giving none.
class PhysicalLines {
 public:
  using Reader = std::function<std::optional<std::string>()>;
  explicit PhysicalLines(Reader read);
  std::optional<std::string> Next();

 private:
  Reader read_;
  std::string held_;
  bool ended_ = false;
};

}  // namespace TalvoCli::Program
