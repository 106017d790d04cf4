#include "shell/out.h"

#include "text/utf.h"

namespace TalvoCli::Out {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What Clean does with one character: keeps it, drops it (a control) or writes U+FFFD in
// its place (an ill-formed sequence). Deciding by decoded character, never by byte, is what
// keeps a removal from joining the bytes on either side into a new character (a stray C2
// before a lone 9B would otherwise become U+009B, the one-byte escape).
enum class Action { Keep, Drop, Replace };

struct Piece {
  Action action;
  std::size_t length;
};

bool IsControl(char32_t cp) {
  if (cp < 0x20) return cp != '\t' && cp != '\n';
  return cp >= 0x7F && cp <= 0x9F;  // DEL and the C1 controls
}

Piece PieceAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {IsControl(c) ? Action::Drop : Action::Keep, 1};
  std::size_t next = i;
  const char32_t cp = Utf::Next(s, next);
  const std::size_t length = next - i;
  if (cp == Utf::Replacement && s.substr(i, length) != kReplacement) {
    return {Action::Replace, length};
  }
  return {IsControl(cp) ? Action::Drop : Action::Keep, length};
}

// Bytes before the first character that Clean changes.
std::size_t KeptPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Piece piece = PieceAt(text, i);
    if (piece.action != Action::Keep) break;
    i += piece.length;
  }
  return i;
}

// Standard output is collected and written in large pieces: a tree of thousands of lines
// would otherwise cost a system call per line. Standard error first flushes it, so the two
// streams keep their order on a shared terminal.
class ConsoleSink final : public Sink {
 public:
  void Write(Platform::Stream stream, std::string_view bytes) override {
    if (stream == Platform::Stream::Err) {
      Flush();
      if (!Platform::Write(Platform::Stream::Err, bytes)) failed = true;
      return;
    }
    held_.append(bytes);
    if (held_.size() >= kHoldLimit) Flush();
  }
  void Flush() override {
    if (held_.empty()) return;
    if (!Platform::Write(Platform::Stream::Out, held_)) failed = true;
    held_.clear();
  }

  bool failed = false;

 private:
  static constexpr std::size_t kHoldLimit = 1 << 16;
  std::string held_;
};

ConsoleSink& Console() {
  static ConsoleSink* console = new ConsoleSink();  // lives until the process ends
  return *console;
}

Sink* current = nullptr;

Sink& Current() { return current != nullptr ? *current : Console(); }

// Writes the kept runs of `text` straight to the sink: no copy in any case.
void WriteClean(Platform::Stream stream, std::string_view text) {
  Sink& sink = Current();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Piece piece = PieceAt(text, i);
    if (piece.action == Action::Keep) {
      i += piece.length;
      continue;
    }
    if (i > start) sink.Write(stream, text.substr(start, i - start));
    if (piece.action == Action::Replace) sink.Write(stream, kReplacement);
    i += piece.length;
    start = i;
  }
  if (start < text.size()) sink.Write(stream, text.substr(start));
}

void WriteLine(Platform::Stream stream, std::string_view text) {
  WriteClean(stream, text);
  Current().Write(stream, Platform::LineEnd());
}

}  // namespace

bool NeedsClean(std::string_view text) { return KeptPrefix(text) != text.size(); }

std::string Clean(std::string text) {
  std::size_t i = KeptPrefix(text);
  if (i == text.size()) return text;
  std::string out;
  out.reserve(text.size());
  out.append(text, 0, i);
  while (i < text.size()) {
    const Piece piece = PieceAt(text, i);
    if (piece.action == Action::Keep) out.append(text, i, piece.length);
    if (piece.action == Action::Replace) out.append(kReplacement);
    i += piece.length;
  }
  return out;
}

std::optional<std::string> Clean(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return Clean(std::move(*text));
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i;
    const char32_t cp = Utf::Next(text, next);
    const bool isBreak = (cp >= '\n' && cp <= '\r') || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!isBreak) {
      out.append(text, i, next - i);
    } else {
      out += ' ';
      if (cp == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    i = next;
  }
  return out;
}

void Line(std::string_view text) { WriteLine(Platform::Stream::Out, text); }

void Error(std::string_view text) { WriteLine(Platform::Stream::Err, text); }

void Prompt(std::string_view text) {
  WriteClean(Platform::Stream::Out, text);
  Flush();
}

void Raw(std::string_view text) { Current().Write(Platform::Stream::Out, text); }

void Flush() { Current().Flush(); }

bool WriteFailed() { return Console().failed; }

Sink* SetSink(Sink* sink) {
  Sink* previous = current;
  if (previous == nullptr) Console().Flush();
  current = sink;
  return previous;
}

}  // namespace TalvoCli::Out
