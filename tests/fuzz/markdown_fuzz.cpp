// The Markdown file that `apply` adds as a page, whatever its bytes: its text comes out as
// valid UTF-8, a UTF-8 byte-order mark is dropped and UTF-8 without one is only sanitised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "course/authoring.h"
#include "fuzz_check.h"
#include "text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace TalvoCli;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = Program::DecodeText(bytes);
  FUZZ_CHECK(Utf::IsValid(text));
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    FUZZ_CHECK(text == Utf::Sanitize(bytes.substr(3)));
  } else if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
             !bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    FUZZ_CHECK(text == Utf::Sanitize(bytes));
  }
  return 0;
}
