#include "text/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "text/utf.h"

namespace TalvoCli::Unicode {

namespace {

#include "unicode_tables.inc"

constexpr char kEnumOrder[] = "LuLlLtLmLoMnMcMeNdNlNoPcPdPsPePiPfPoSmScSkSoZsZlZpCcCfCsCoCn";
static_assert(std::string_view(kEnumOrder) == kCategoryOrder,
              "the generated categories are numbered in another order than Category");
static_assert(static_cast<int>(Category::Cn) * 2 + 2 == sizeof(kEnumOrder) - 1,
              "kEnumOrder must name every Category");

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The generator widens stage 1 to 16 bits when a table has more than 256 distinct blocks.
template <typename Index, std::size_t N1, std::size_t N2>
std::uint8_t TwoStage(const Index (&stage1)[N1], const std::uint8_t (&stage2)[N2],
                      unsigned shift, char32_t cp) {
  const std::size_t block = stage1[cp >> shift];
  return stage2[(block << shift) | (cp & ((char32_t{1} << shift) - 1))];
}

enum Flag : std::uint8_t { kDecomposes = 1, kSecond = 2, kHasUpper = 4, kHasLower = 8 };

bool Has(char32_t cp, Flag flag) {
  return cp <= kMaxCodePoint && (TwoStage(kFlagsStage1, kFlagsStage2, kFlagsShift, cp) & flag);
}

std::uint8_t CombiningClass(char32_t cp) {
  if (cp < 0x300 || cp > kMaxCodePoint) return 0;
  return TwoStage(kCombiningClassStage1, kCombiningClassStage2, kCombiningClassShift, cp);
}

// Index of `key` in a sorted table, or -1.
template <typename T, std::size_t N>
std::ptrdiff_t Find(const T (&table)[N], std::uint64_t key) {
  const T* it = std::lower_bound(std::begin(table), std::end(table), key);
  if (it == std::end(table) || *it != key) return -1;
  return it - std::begin(table);
}

template <std::size_t N>
char32_t MapSimple(const std::uint32_t (&from)[N], const std::uint32_t (&to)[N], char32_t cp,
                   Flag flag) {
  if (!Has(cp, flag)) return cp;
  const std::ptrdiff_t i = Find(from, cp);
  return i < 0 ? cp : to[i];
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Hangul syllables decompose and compose by arithmetic (Unicode Standard, section 3.12).
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

void Decompose(char32_t cp, std::u32string& out) {
  if (cp < 0xC0) {  // nothing below À decomposes canonically
    out.push_back(cp);
    return;
  }
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  const std::ptrdiff_t i = Has(cp, kDecomposes) ? Find(kDecomposed, cp) : -1;
  if (i < 0) {
    out.push_back(cp);
    return;
  }
  const std::uint32_t slice = kDecompositionSlice[i];
  const std::uint32_t* first = kDecompositionPool + (slice >> 8);
  out.append(first, first + (slice & 0xFF));
}

// Stable sort of every run of non-starters by combining class. A run's length is the
// service's to choose (thousands of marks after one letter), so the sort must stay
// O(n log n): an insertion sort took minutes on one long excerpt.
void ReorderCanonically(std::u32string& text) {
  const auto byClass = [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); };
  for (std::size_t start = 0; start < text.size();) {
    if (CombiningClass(text[start]) == 0) {
      ++start;
      continue;
    }
    std::size_t end = start + 1;
    while (end < text.size() && CombiningClass(text[end]) != 0) ++end;
    if (end - start > 1) std::stable_sort(text.begin() + start, text.begin() + end, byClass);
    start = end;
  }
}

// The primary composite of the pair, or 0 when there is none.
char32_t Compose(char32_t first, char32_t second) {
  if (!Has(second, kSecond)) return 0;
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
      second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  const std::ptrdiff_t i = Find(kCompositionKey, std::uint64_t{first} << 21 | second);
  return i < 0 ? 0 : kComposite[i];
}

void ComposeCanonically(std::u32string& text) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  if (text.empty()) return;
  // Text that starts with non-starters has nothing for them to compose with.
  std::size_t starter = CombiningClass(text[0]) == 0 ? 0 : kNone;
  unsigned lastClass = 0;  // of the last character kept after the starter; 0: none
  std::size_t kept = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char32_t cp = text[i];
    const unsigned ccc = CombiningClass(cp);
    // Blocked when a character kept since the starter has class 0 or one not below cp's.
    if (starter != kNone && (lastClass == 0 || lastClass < ccc)) {
      const char32_t composite = Compose(text[starter], cp);
      if (composite != 0) {
        text[starter] = composite;
        continue;
      }
    }
    if (ccc == 0) starter = kept;
    lastClass = ccc;
    text[kept++] = cp;
  }
  text.resize(kept);
}

std::u32string DecomposeText(std::string_view utf8) {
  std::u32string text;
  text.reserve(utf8.size() + 8);
  std::size_t pos = 0;
  while (pos < utf8.size()) Decompose(Utf::Next(utf8, pos), text);
  ReorderCanonically(text);
  return text;
}

std::string Encode(const std::u32string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char32_t cp : text) Utf::Append(out, cp);
  return out;
}

}  // namespace

Category GetCategory(char32_t cp) {
  if (cp > kMaxCodePoint) return Category::Cn;
  return static_cast<Category>(TwoStage(kCategoryStage1, kCategoryStage2, kCategoryShift, cp));
}

char32_t SimpleUpper(char32_t cp) {
  if (cp < 0x80) return static_cast<char32_t>(AsciiUpper(static_cast<char>(cp)));
  return MapSimple(kUpperFrom, kUpperTo, cp, kHasUpper);
}

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(cp)));
  return MapSimple(kLowerFrom, kLowerTo, cp, kHasLower);
}

std::string ToLower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char c = utf8[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(AsciiLower(c));
      ++pos;
    } else {
      Utf::Append(out, SimpleLower(Utf::Next(utf8, pos)));
    }
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (AsciiUpper(a[i]) != AsciiUpper(b[j])) return false;
      ++i;
      ++j;
      continue;
    }
    // Not bytewise: U+0131 and U+017F have the ASCII upper cases I and S.
    if (SimpleUpper(Utf::Next(a, i)) != SimpleUpper(Utf::Next(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

bool IsWhiteSpace(char32_t cp) {
  if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  if (cp < 0xA0) return false;
  const Category c = GetCategory(cp);
  return c == Category::Zs || c == Category::Zl || c == Category::Zp;
}

std::string_view Trim(std::string_view utf8) {
  std::size_t start = 0;
  while (start < utf8.size()) {
    std::size_t next = start;
    if (!IsWhiteSpace(Utf::Next(utf8, next))) break;
    start = next;
  }
  // Backwards: a character starts at the last byte that is not a continuation byte; the
  // decoder restarts at every such byte, so this reads the same characters as going forward.
  std::size_t end = utf8.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(utf8[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    std::size_t next = lead;
    if (!IsWhiteSpace(Utf::Next(utf8, next)) || next != end) break;
    end = lead;
  }
  return utf8.substr(start, end - start);
}

std::string Nfd(std::string_view utf8) {
  if (Utf::IsAscii(utf8)) return std::string(utf8);
  return Encode(DecomposeText(utf8));
}

std::string Nfc(std::string_view utf8) {
  if (Utf::IsAscii(utf8)) return std::string(utf8);
  std::u32string text = DecomposeText(utf8);
  ComposeCanonically(text);
  return Encode(text);
}

}  // namespace TalvoCli::Unicode
