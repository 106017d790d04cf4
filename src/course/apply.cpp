// apply: a Markdown file proposed as a new lesson page after an existing one.
#include <algorithm>

#include "service/answer.h"
#include "course/assistant.h"
#include "course/authoring.h"
#include "course/places.h"
#include "platform/files.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::Program {
namespace {

// Code units of `width` bytes, in either byte order; a cut unit at the end is one U+FFFD.
std::string DecodeUnits(std::string_view bytes, int width, bool bigEndian) {
  // UTF-16 units are gathered and converted in one call at the end, so a surrogate pair is
  // combined from its two units; UTF-32 units are appended one at a time.
  std::u16string utf16;
  std::string utf8;
  // The byte count is rounded down to whole units. For example, 7 bytes at width 2 give 6, and the
  // one byte left over becomes a single U+FFFD.
  const std::size_t whole = bytes.size() - bytes.size() % static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < whole; i += static_cast<std::size_t>(width)) {
    std::uint32_t unit = 0;
    for (int k = 0; k < width; ++k) {
      // Big-endian reads the unit's bytes first to last and little-endian reads them last to
      // first, so the left shift always builds the value; little-endian 41 00 gives 0x0041.
      const auto byte = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(bigEndian ? k : width - 1 - k)]);
      unit = (unit << 8) | byte;
    }
    if (width == 2) {
      utf16.push_back(static_cast<char16_t>(unit));
    } else {
      // A value above U+10FFFF cannot be a code point, so it becomes U+FFFD instead of being
      // appended.
      Utf::Append(utf8, unit > 0x10FFFF ? Utf::Replacement : static_cast<char32_t>(unit));
    }
  }
  if (width == 2) utf8 = Utf::FromUtf16(utf16);
  if (whole != bytes.size()) Utf::Append(utf8, Utf::Replacement);
  return utf8;
}

// The file's name without its folder and its last extension.
std::string NameWithoutExtension(std::string_view file) {
  // The name is cut at its last dot only: "notes.v2.md" gives "notes.v2", a name without a dot
  // stays whole, and ".md" gives an empty string.
  const std::string_view name = Platform::FileName(file);
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The body is already trimmed, so its first line is its first non-blank one. "# Fractions" gives
// "Fractions", while "## Fractions" does not start with "# " and falls back to the file name.
std::string Title(std::string_view body, std::string_view file) {
  const std::string_view first = body.substr(0, body.find('\n'));
  if (first.starts_with("# ")) return std::string(Unicode::Trim(first.substr(2)));
  return NameWithoutExtension(file);
}

// Each CRLF becomes LF and a lone CR is left as it is; the result is trimmed, so the title test
// sees the real first line.
std::string Body(std::string text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return std::string(Unicode::Trim(lf));
}

}  // namespace

std::string DecodeText(std::string_view bytes) {
  // After a UTF-8 mark the rest is sanitized as UTF-8, like a file without any mark.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Utf::Sanitize(bytes.substr(3));
  // The four-byte marks first: the UTF-32 little-endian mark begins like the UTF-16 one.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return DecodeUnits(bytes.substr(4), 4, false);
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return DecodeUnits(bytes.substr(4), 4, true);
  // The UTF-16 marks are tested only after both four-byte marks, for the reason given above.
  if (bytes.starts_with("\xFF\xFE")) return DecodeUnits(bytes.substr(2), 2, false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUnits(bytes.substr(2), 2, true);
  return Utf::Sanitize(bytes);
}

// The word after the first "-f" is the file, and a missing "-f" or missing word is a usage error.
// The page is the first other word not starting with "-", and unknown options are ignored:
// ["intro", "-f", "a.md", "-y"] gives page "intro", file "a.md" and yes.
std::optional<ApplyWords> ReadApplyWords(std::span<const std::string> words) {
  const auto f = std::find(words.begin(), words.end(), "-f");
  if (f == words.end() || f + 1 == words.end()) return std::nullopt;
  ApplyWords read;
  read.file = *(f + 1);
  for (auto it = words.begin(); it != words.end(); ++it) {
    if (*it == "--dry-run") read.dryRun = true;
    if (*it == "--yes" || *it == "-y") read.yes = true;
    if (!read.page && it != f && it != f + 1 && !it->starts_with("-")) read.page = *it;
  }
  return read;
}

int Apply(std::span<const std::string> words, bool interactive) {
  const std::optional<ApplyWords> read = ReadApplyWords(words);
  if (!read) return Usage();
  // An absent page word resolves to the current place.
  Node& page = Places->Resolve(*Here, read->page);
  if (page.Kind != "page") {
    Out::Error(Messages::T("needs_open_page"));
    return 1;
  }
  const std::optional<std::string> bytes = Platform::ReadWholeFile(read->file);
  if (!bytes) {
    Out::Error(Messages::T("file_missing", {read->file}));
    return 1;
  }
  // The decoded text is normalized once; both the title and the body are taken from it.
  const std::string body = Body(DecodeText(*bytes));

  Json values = Json::object();
  values["title"] = Title(body, read->file);
  values["body"] = body;
  Json proposal = Json::object();
  proposal["kind"] = "course_page";
  // The focus is sent as JSON null when the page has none.
  proposal["focus"] = page.Focus().value_or(nullptr);
  // Any interface language other than French is sent as "en".
  proposal["language"] = Messages::Lang() == "fr" ? "fr" : "en";
  proposal["values"] = std::move(values);
  const std::optional<Json> answer = Service->Post("/api/v1/actions", proposal);
  // A missing answer or an answer without an "action" object hands Review an empty action.
  const Json* action = answer ? Answer::Object(*answer, "action") : nullptr;
  return Review(action ? std::optional<Json>(*action) : std::nullopt, interactive, read->yes, read->dryRun);
}

}  // namespace TalvoCli::Program
