// The session's reading of input: physical lines cut the same however the input arrives in
// pieces, logical lines lose no physical line, and the word splitter keeps what it must.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "shell/out.h"
#include "shell/repl.h"
#include "text/utf.h"

namespace {

namespace Out = TalvoCli::Out;
namespace Program = TalvoCli::Program;
namespace Utf = TalvoCli::Utf;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Discard final : public Out::Sink {
 public:
  void Write(TalvoCli::Platform::Stream, std::string_view) override {}
};

void CheckWords(std::string_view line) {
  const std::vector<std::string> words = Program::Words(line);
  std::string quoted;
  std::string plain;
  bool spaced = false;
  for (const std::string& word : words) {
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.find('"') == std::string::npos);
    if (Utf::IsValid(line)) FUZZ_CHECK(Utf::IsValid(word));
    spaced = spaced || word.find(' ') != std::string::npos;
    quoted += " \"" + word + "\"";
    plain += "  " + word;
  }
  // Quoting each word gives the same words back, and so does plain spacing when no word
  // holds a space.
  FUZZ_CHECK(Program::Words(quoted) == words);
  if (!spaced) FUZZ_CHECK(Program::Words(plain) == words);
  if (line.find('"') == std::string_view::npos) FUZZ_CHECK(!spaced);
}

std::vector<std::string> ReadAll(Program::PhysicalLines& lines) {
  std::vector<std::string> all;
  while (std::optional<std::string> line = lines.Next()) all.push_back(std::move(*line));
  FUZZ_CHECK(!lines.Next());  // the end stays the end
  return all;
}

// The input split at line feeds, a carriage return before one dropped, an empty last piece
// not a line.
std::vector<std::string> ExpectedLines(std::string_view input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = input.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::size_t cut = end;
    if (cut > start && input[cut - 1] == '\r') --cut;
    lines.push_back(Utf::Sanitize(input.substr(start, cut - start)));
  }
  if (start < input.size()) lines.push_back(Utf::Sanitize(input.substr(start)));
  return lines;
}

void CheckLogicalLines(const std::vector<std::string>& physical) {
  std::size_t next = 0;
  Program::SetLineSource([&]() -> std::optional<std::string> {
    if (next == physical.size()) return std::nullopt;
    return physical[next++];
  });
  Discard discard;
  Out::Sink* previous = Out::SetSink(&discard);
  std::size_t parts = 0;
  while (std::optional<std::string> logical = Program::ReadLine()) {
    std::size_t start = 0;
    for (;;) {
      ++parts;
      FUZZ_CHECK(std::string_view(*logical).substr(start, kByteOrderMark.size()) != kByteOrderMark);
      const std::size_t feed = logical->find('\n', start);
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
  }
  FUZZ_CHECK(!Program::ReadLine());
  Out::SetSink(previous);
  Program::SetLineSource({});
  // Every physical line is one part of a logical line; a continuation cut off by the end of
  // input leaves one empty part more.
  FUZZ_CHECK(next == physical.size());
  const bool cutOff = !physical.empty() && physical.back().ends_with('\\');
  FUZZ_CHECK(parts == physical.size() + (cutOff ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Piece sizes first, then the input they cut.
  std::vector<std::size_t> sizes;
  for (int i = provider.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    sizes.push_back(provider.ConsumeIntegralInRange<std::size_t>(1, 16));
  }
  const std::string input = provider.ConsumeRemainingBytesAsString();

  std::size_t at = 0;
  std::size_t piece = 0;
  Program::PhysicalLines pieces([&]() -> std::optional<std::string> {
    if (at == input.size()) return std::nullopt;
    const std::size_t n = sizes.empty() ? input.size() : sizes[piece++ % sizes.size()];
    const std::string chunk = input.substr(at, n);
    at += chunk.size();
    return chunk;
  });
  const std::vector<std::string> physical = ReadAll(pieces);
  FUZZ_CHECK(physical == ExpectedLines(input));
  for (const std::string& line : physical) {
    FUZZ_CHECK(Utf::IsValid(line));
    CheckWords(line);
  }
  CheckLogicalLines(physical);
  return 0;
}
