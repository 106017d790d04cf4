// The output filter: whatever the service or the user sends, what reaches the terminal
// holds no control but tab and line feed (C0, DEL, C1 as code points) and is valid UTF-8,
// the same whether it is cleaned into a string or written line by line through the sink.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/out.h"
#include "text/utf.h"

namespace {

namespace Out = TalvoCli::Out;
namespace Utf = TalvoCli::Utf;

bool Safe(std::string_view text) {
  if (!Utf::IsValid(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = Utf::Next(text, i);
    if (cp == '\t' || cp == '\n') continue;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

class Capture final : public Out::Sink {
 public:
  void Write(TalvoCli::Platform::Stream, std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string clean = Out::Clean(input);
  FUZZ_CHECK(Safe(clean));
  FUZZ_CHECK(Out::Clean(clean) == clean);
  FUZZ_CHECK(!Out::NeedsClean(clean));
  // Ill-formed input is repaired as well, so only for well-formed input does any change mean
  // that something had to go.
  if (Out::NeedsClean(input)) FUZZ_CHECK(clean != input);
  if (Utf::IsValid(input)) FUZZ_CHECK(Out::NeedsClean(input) == (clean != input));

  Capture capture;
  Out::Sink* previous = Out::SetSink(&capture);
  Out::Prompt(input);
  Out::SetSink(previous);
  FUZZ_CHECK(capture.text == clean);
  return 0;
}
