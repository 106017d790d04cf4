#include "shell/repl.h"

#include <chrono>

#include "course/assistant.h"
#include "course/navigation.h"
#include "course/places.h"
#include "install/update.h"
#include "platform/process.h"
#include "platform/stdin.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/arrival.h"
#include "shell/commands.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::Program {

// Never destroyed: the interrupt handler may set it until the very end of the process.
Platform::StopEvent& StopSignal = *new Platform::StopEvent();

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

LineSource& Source() {
  static LineSource* source = new LineSource();  // lives until the process ends
  return *source;
}

std::optional<std::string> StandardInputLine() {
  static PhysicalLines* lines = new PhysicalLines(Platform::ReadInput);
  return lines->Next();
}

std::optional<std::string> NextPhysicalLine() {
  const LineSource& source = Source();
  return source ? source() : StandardInputLine();
}

using Notice = std::future<std::optional<std::string>>;

// Prints a finished notice once and lets go of it; one still running is kept for later. The
// line is made here, in the language of this moment, not by the worker.
void LookAtNotice(Notice& notice) {
  if (!notice.valid()) return;
  if (notice.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  try {
    if (std::optional<std::string> version = notice.get()) Out::Line(Messages::T("update_notice", {*version}));
  } catch (...) {
    // A failed check shows nothing.
  }
  notice = Notice();
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool IsEditForm(std::string_view line) {
  return line == "edit" || StartsWith(line, "edit --from ") || StartsWith(line, "edit --out ");
}

void Route(const ReplContext& context, std::string_view line) {
  if (line.front() == '!') {
    context.shell(line.substr(1));
    return;
  }
  std::vector<std::string> words = Words(line);
  if (line.front() == '/') {
    words.front().erase(0, 1);
    context.command(words);
    return;
  }
  if (IsEditForm(line)) {
    context.command(words);
    return;
  }
  // An empty word list names no command: such a line is left to the assistant.
  if (std::optional<std::vector<std::string>> navigation = context.navigation(line);
      navigation && !navigation->empty()) {
    context.command(*navigation);
    return;
  }
  context.turn(line);
}

void Greet(const ReplContext& context, bool signedIn) {
  if (context.arrival(Version, signedIn)) return;
  Out::Line(Messages::T("banner", {Version}));
  if (!signedIn) Out::Line(Messages::T("not_logged_in"));
}

}  // namespace

ReplContext ReplContext::Default() {
  ReplContext context;
  context.arrival = [](std::string_view version, bool signedIn) {
    return TerminalArrival::Show(version, signedIn);
  };
  context.loggedIn = [] { return Service != nullptr && Service->LoggedIn(); };
  context.restoreLocation = [] { RestoreLocation(); };
  context.installInterruptHandler = [] { Platform::InstallInterruptHandler(StopSignal); };
  context.startNotice = [] { return SelfInstall::Notice(); };
  context.shortPlace = [] { return Places::Short(*Here); };
  context.shell = [](std::string_view command) { Shell(command); };
  context.command = [](std::span<const std::string> words) { return Command(words, true); };
  context.navigation = [](std::string_view line) { return Navigation(line); };
  context.turn = [](std::string_view line) { return Turn(line, true, false); };
  return context;
}

int Repl() { return Repl(ReplContext::Default()); }

int Repl(const ReplContext& context) {
  const bool signedIn = context.loggedIn();
  Greet(context, signedIn);
  if (signedIn) {
    try {
      context.restoreLocation();
    } catch (const ApiError&) {
      // A saved place that no longer resolves leaves the session at the root.
    }
  }
  context.installInterruptHandler();
  Notice notice = context.startNotice();
  for (;;) {
    LookAtNotice(notice);
    Out::Prompt("talvo:" + context.shortPlace() + "> ");
    const std::optional<std::string> read = ReadLine();
    if (!read) {
      Out::Line("");
      break;
    }
    const std::string_view line = Unicode::Trim(*read);
    if (line.empty()) continue;
    if (line == "exit" || line == "quit") break;
    try {
      Route(context, line);
    } catch (const ApiError& error) {
      Fail(error);
    }
  }
  // A notice still running is abandoned, never waited for: its future is parked where no
  // destructor will ever run.
  if (notice.valid()) {
    static auto* abandoned = new std::vector<Notice>();
    abandoned->push_back(std::move(notice));
  }
  return 0;
}

LineSource SetLineSource(LineSource source) {
  LineSource previous = std::move(Source());
  Source() = std::move(source);
  return previous;
}

std::optional<std::string> ReadAnswerLine() {
  std::optional<std::string> line = NextPhysicalLine();
  if (!line) return line;
  std::size_t start = 0;
  while (std::string_view(*line).substr(start).starts_with(kByteOrderMark)) start += kByteOrderMark.size();
  line->erase(0, start);
  return line;
}

std::optional<std::string> ReadLine() {
  std::string buffer;
  for (;;) {
    std::optional<std::string> line = NextPhysicalLine();
    if (!line) {
      if (buffer.empty()) return std::nullopt;
      return buffer;
    }
    std::string_view text = *line;
    while (StartsWith(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (text.empty() || text.back() != '\\') {
      buffer.append(text);
      return buffer;
    }
    text.remove_suffix(1);
    buffer.append(text).push_back('\n');
    Out::Prompt("... ");
  }
}

std::vector<std::string> Words(std::string_view line) {
  // Only the ASCII quotation mark and space matter, and neither byte occurs inside the UTF-8
  // form of another character: going byte by byte cuts where going by UTF-16 unit does.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void Shell(std::string_view command) {
  // What is held for standard output belongs before anything the shell prints.
  Out::Flush();
  if (!Platform::RunShell(command)) Out::Error(Messages::T("shell_failed"));
}

bool OpenInBrowser(std::string_view address) noexcept {
  return Platform::OpenWithDefaultHandler(address);
}

PhysicalLines::PhysicalLines(Reader read) : read_(std::move(read)) {}

std::optional<std::string> PhysicalLines::Next() {
  std::size_t searched = 0;
  for (;;) {
    const std::size_t end = held_.find('\n', searched);
    if (end != std::string::npos) {
      const std::size_t cut = end > 0 && held_[end - 1] == '\r' ? end - 1 : end;
      std::string line = Utf::Sanitize(std::string_view(held_).substr(0, cut));
      held_.erase(0, end + 1);
      return line;
    }
    searched = held_.size();
    std::optional<std::string> more = ended_ ? std::nullopt : read_();
    if (!more) {
      ended_ = true;
      if (held_.empty()) return std::nullopt;
      std::string line = Utf::Sanitize(held_);
      held_.clear();
      return line;
    }
    held_.append(*more);
  }
}

}  // namespace TalvoCli::Program
