#pragma once
// Console output. Every line the program prints passes through Clean, so text from the
// service can never move the cursor, recolour or rewrite the terminal.
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace TalvoCli::Out {

/// True when Clean would change the text: it holds ill-formed UTF-8, or C0 controls other
/// than tab and line feed, DEL, or C1 controls (U+0080 to U+009F).
bool NeedsClean(std::string_view text);

/// The text read character by character: every ill-formed sequence becomes U+FFFD and the
/// controls above are removed, so the result is valid UTF-8 without them, and no removal
/// can join its neighbours into a new character. When nothing changes the argument is
/// handed back as it is, so a moved-in text is never copied.
std::string Clean(std::string text);
std::optional<std::string> Clean(std::optional<std::string> text);

/// The text with each line break (LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029) turned
/// into one space, for a service text shown inside a line of ours: it cannot start lines
/// of its own. Everything else, ill-formed bytes included, is left for Clean.
std::string OneLine(std::string_view text);

/// Cleaned text and a line end on standard output / standard error.
void Line(std::string_view text);
void Error(std::string_view text);

/// Cleaned text on standard output without a line end (prompts and questions).
void Prompt(std::string_view text);

/// Text on standard output exactly as given (terminal control sequences of the arrival
/// screen, the browser sign-in address, the install question).
void Raw(std::string_view text);

/// Sends what standard output holds to the console. Standard error is never held back.
void Flush();

/// True once some output could not be written (a full disk, a device error), so the run
/// must not end as a success.
bool WriteFailed();

/// Where output goes. Tests put a recording sink in place of the console.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(Platform::Stream stream, std::string_view bytes) = 0;
  virtual void Flush() {}
};

/// Replaces the sink (none restores the console); returns the previous one.
Sink* SetSink(Sink* sink);

}  // namespace TalvoCli::Out
