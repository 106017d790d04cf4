#include "shell/out.h"

namespace TalvoCli::Out {
namespace {

// Length of the control character starting at s[i], 0 when s[i] starts a kept character.
std::size_t ControlAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return (c == '\t' || c == '\n') ? 0 : 1;
  if (c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;  // U+0080..U+009F
  }
  return 0;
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
    const std::size_t n = ControlAt(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (i > start) sink.Write(stream, text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) sink.Write(stream, text.substr(start));
}

void WriteLine(Platform::Stream stream, std::string_view text) {
  WriteClean(stream, text);
  Current().Write(stream, Platform::LineEnd());
}

}  // namespace

bool NeedsClean(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ControlAt(text, i) != 0) return true;
  }
  return false;
}

std::string Clean(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && ControlAt(text, i) == 0) ++i;
  if (i == text.size()) return text;
  std::string out;
  out.reserve(text.size());
  out.append(text, 0, i);
  while (i < text.size()) {
    const std::size_t n = ControlAt(text, i);
    if (n == 0) {
      out.push_back(text[i]);
      ++i;
    } else {
      i += n;
    }
  }
  return out;
}

std::optional<std::string> Clean(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return Clean(std::move(*text));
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
