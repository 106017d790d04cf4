// The strict JSON reader with both writers: what it accepts is at most 64 deep with valid
// UTF-8 text, and each writer's output reads back as the same value.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text/json.h"
#include "text/utf.h"

namespace {

using TalvoCli::Json;
namespace JsonText = TalvoCli::JsonText;
namespace Utf = TalvoCli::Utf;

// Nesting of arrays and objects; a scalar is 0. Recursion is safe: the reader allows 64.
int Depth(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& element : value) deepest = std::max(deepest, Depth(element));
  return deepest + 1;
}

bool TextValid(const Json& value) {
  if (value.is_string()) return Utf::IsValid(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (!Utf::IsValid(name) || !TextValid(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const Json& element : value) {
      if (!TextValid(element)) return false;
    }
  }
  return true;
}

bool PrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void CheckWriter(const Json& value, std::string (*write)(const Json&)) {
  const std::string text = write(value);
  FUZZ_CHECK(Utf::IsValid(text));
  const std::optional<Json> again = JsonText::Parse(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == value);
  // Written again, the value gives the same text: nothing drifts over several saves.
  FUZZ_CHECK(write(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> value = JsonText::Parse(text);
  if (!value) return 0;
  FUZZ_CHECK(!value->is_null());
  FUZZ_CHECK(Depth(*value) <= JsonText::MaxDepth);
  FUZZ_CHECK(TextValid(*value));
  CheckWriter(*value, JsonText::WriteEscaped);
  CheckWriter(*value, JsonText::WriteRelaxed);
  FUZZ_CHECK(PrintableAscii(JsonText::WriteEscaped(*value)));
  // The limit is exact: one level more around the same value no longer reads.
  const bool deeper = JsonText::Parse("[" + JsonText::WriteRelaxed(*value) + "]").has_value();
  FUZZ_CHECK(deeper == (Depth(*value) < JsonText::MaxDepth));
  return 0;
}
