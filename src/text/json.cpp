#include "text/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::JsonText {
namespace {

std::optional<unsigned> Hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool IsHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// The text with every unpaired surrogate escape turned into \uFFFD, or none when there is
/// none. nlohmann rejects the whole document over one such escape, while other writers emit
/// them freely. Backslashes only ever start escapes in valid JSON, so no string tracking is
/// needed: each escape consumes its second character, which keeps "\\ud800" intact.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const auto unit = Hex4(text, i + 2);
    if (!unit) {
      i += 2;
      continue;
    }
    if (IsHigh(*unit) && text.substr(i + 6, 2) == "\\u") {
      const auto next = Hex4(text, i + 8);
      if (next && IsLow(*next)) {
        i += 12;
        continue;
      }
    }
    if (IsHigh(*unit) || IsLow(*unit)) {
      out.append(text.substr(copied, i - copied));
      out += "\\uFFFD";
      copied = i + 6;
      changed = true;
    }
    i += 6;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

/// Counts nesting outside strings before nlohmann sees the text, which has no limit of its
/// own. For valid JSON the count is exactly the nesting; invalid text fails either way.
bool WithinDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

enum class Style { Escaped, Relaxed };

class Writer {
 public:
  explicit Writer(Style style) : style_(style) {}

  // Iterative: trees built by the program (a course's entries nest as deep as the service
  // says) may be far deeper than the stack allows for recursion.
  void Value(const Json& root) {
    struct Frame {
      const Json* node;
      Json::const_iterator next;
      bool first;
    };
    std::vector<Frame> open;
    const auto start = [&](const Json& value) {
      if (value.is_object() || value.is_array()) {
        out_ += value.is_object() ? '{' : '[';
        open.push_back({&value, value.cbegin(), true});
      } else {
        Scalar(value);
      }
    };
    start(root);
    while (!open.empty()) {
      Frame& frame = open.back();
      if (frame.next == frame.node->cend()) {
        out_ += frame.node->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (!frame.first) out_ += ',';
      frame.first = false;
      if (frame.node->is_object()) {
        String(frame.next.key());
        out_ += ':';
      }
      const Json& child = *frame.next;
      ++frame.next;
      start(child);  // may grow `open`: `frame` is not used after this
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  void Scalar(const Json& value) {
    if (value.is_string()) {
      String(value.get_ref<const std::string&>());
    } else if (value.is_discarded()) {
      out_ += "null";
    } else {
      // Integers print exactly; fractions in nlohmann's shortest round-trip form.
      out_ += value.dump();
    }
  }

  void String(std::string_view text) {
    out_ += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char32_t cp = Utf::Next(text, pos);
      Character(cp);
    }
    out_ += '"';
  }

  void Character(char32_t cp) {
    switch (cp) {
      case '"': out_ += style_ == Style::Escaped ? "\\u0022" : "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\t': out_ += "\\t"; return;
      case '\n': out_ += "\\n"; return;
      case '\f': out_ += "\\f"; return;
      case '\r': out_ += "\\r"; return;
      default: break;
    }
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      Unit(0xD800 + (v >> 10));
      Unit(0xDC00 + (v & 0x3FF));
    } else if (NeedsEscape(cp)) {
      Unit(cp);
    } else {
      Utf::Append(out_, cp);
    }
  }

  bool NeedsEscape(char32_t cp) const {
    if (cp < 0x20 || cp == 0x7F) return true;
    if (style_ == Style::Escaped) {
      if (cp > 0x7F) return true;
      // Characters that matter to HTML and URL-encoded forms, so a body can be embedded safely.
      switch (cp) {
        case '&': case '\'': case '+': case '<': case '>': case '`': return true;
        default: return false;
      }
    }
    if (cp < 0x80) return false;
    switch (Unicode::GetCategory(cp)) {
      case Unicode::Category::Cc:
      case Unicode::Category::Cf:
      case Unicode::Category::Cs:
      case Unicode::Category::Co:
      case Unicode::Category::Cn:
      case Unicode::Category::Zl:
      case Unicode::Category::Zp:
      case Unicode::Category::Zs:
        return true;
      default:
        return false;
    }
  }

  void Unit(char32_t unit) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += digits[(unit >> shift) & 0xF];
  }

  Style style_;
  std::string out_;
};

std::string Write(const Json& value, Style style) {
  Writer writer(style);
  writer.Value(value);
  return writer.Take();
}

}  // namespace

std::optional<Json> Parse(std::string_view text) {
  std::string sanitized;
  if (!Utf::IsValid(text)) {
    sanitized = Utf::Sanitize(text);
    text = sanitized;
  }
  const auto replaced = ReplaceLoneSurrogates(text);
  if (replaced) text = *replaced;
  if (!WithinDepth(text)) return std::nullopt;

  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded() || value.is_null()) return std::nullopt;
  return value;
}

std::string WriteEscaped(const Json& value) { return Write(value, Style::Escaped); }

std::string WriteRelaxed(const Json& value) { return Write(value, Style::Relaxed); }

}  // namespace TalvoCli::JsonText
