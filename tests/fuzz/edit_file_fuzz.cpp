// Edit files read back from the user's folder: the bytes of an edit file or a receipt go
// through EditFile::Read under a limit, and a page title becomes an automatic file name.
// Read must take at most limit + 1 bytes, refuse more, skip one leading byte-order mark and
// accept exactly the well-formed UTF-8 that an independent decoder accepts; SafeName must
// give a usable, trimmed stem of at most 80 UTF-16 units whatever the title.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "course/edit_file.h"
#include "fuzz_check.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace {

namespace EditFile = TalvoCli::EditFile;
namespace Unicode = TalvoCli::Unicode;
namespace Utf = TalvoCli::Utf;
using Kind = EditFile::Failure::Kind;

// Well-formed UTF-8 by decoding each sequence by its lead byte's length and then judging
// the value: shortest form, not a surrogate, at most U+10FFFF.
bool WellFormed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The bytes served in pieces of a few bytes, counting what was taken.
class Pieces final : public EditFile::ByteStream {
 public:
  Pieces(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  EditFile::Status Read(char* into, std::size_t size, std::size_t& got) override {
    got = std::min({size, bytes_.size() - taken_, piece_});
    std::copy_n(bytes_.data() + taken_, got, into);
    taken_ += got;
    return std::nullopt;
  }
  std::size_t taken() const { return taken_; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t taken_ = 0;
};

void CheckRead(std::string_view bytes, std::size_t limit) {
  Pieces stream(bytes, 1 + bytes.size() % 7);
  std::string text = "untouched";
  const EditFile::Status failed = EditFile::Read(stream, limit, text);
  FUZZ_CHECK(stream.taken() <= limit + 1);
  if (bytes.size() > limit) {
    FUZZ_CHECK(failed && failed->kind == Kind::InputOutput && failed->text == "Edit file exceeds the byte limit.");
    FUZZ_CHECK(text == "untouched");
    return;
  }
  std::string_view content = bytes;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (WellFormed(content)) {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(text == content);
  } else {
    FUZZ_CHECK(failed && failed->kind == Kind::InvalidArgument);
    FUZZ_CHECK(text == "untouched");
  }
}

bool IsRetained(char32_t cp) {
  using Unicode::Category;
  switch (Unicode::GetCategory(cp)) {
    case Category::Lu: case Category::Ll: case Category::Lt: case Category::Lm: case Category::Lo:
    case Category::Nd: case Category::Mn: case Category::Mc:
      return true;
    default:
      return cp == U'-';
  }
}

void CheckSafeName(std::string_view bytes) {
  // Titles arrive as JSON text, so as well-formed UTF-8.
  const std::string title = Utf::Sanitize(bytes);
  const std::string stem = EditFile::SafeName(title);
  FUZZ_CHECK(Utf::IsValid(stem));
  FUZZ_CHECK(!stem.empty());
  FUZZ_CHECK(stem.front() != ' ' && stem.front() != '-' && stem.back() != ' ' && stem.back() != '-');
  FUZZ_CHECK(stem.find("  ") == std::string::npos);
  // 80 units, or a device name of at most four behind "Page ".
  FUZZ_CHECK(Utf::Utf16Length(stem) <= 80 || (stem.starts_with("Page ") && Utf::Utf16Length(stem) <= 9));
  std::size_t pos = 0;
  while (pos < stem.size()) {
    const char32_t cp = Utf::Next(stem, pos);
    FUZZ_CHECK(cp == U' ' || IsRetained(cp));
  }
  // A stem is its own stem: nothing is left that a second pass would change.
  FUZZ_CHECK(EditFile::SafeName(stem) == stem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(Utf::IsValid(bytes) == WellFormed(bytes));
  CheckRead(bytes, EditFile::BaseSize);
  CheckRead(bytes, EditFile::MarkdownLimit);
  if (size > 0) CheckRead(bytes, size - 1);
  CheckRead(bytes, size / 2);
  CheckSafeName(bytes);
  return 0;
}
