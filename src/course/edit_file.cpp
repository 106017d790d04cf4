/*
 * Exports a page's Markdown and its base as a pair of new files, and reads such files back. Export
 * checks both texts, then WritePair creates the receipt before the edit file. If that fails,
 * Export removes only the files this call created. ExportNamed builds candidate names from
 * SafeName of the title, skips taken ones and retries when a name is taken between its test and
 * the export. Read pulls at most limit + 1 bytes from a ByteStream, so an oversized file is caught
 * without reading all of it, then drops a UTF-8 mark and applies the strict check. AfterNameTest
 * is shared state that is empty unless set.
 */
#include "course/edit_file.h"

#include <vector>

#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::EditFile {

// It is empty by default and is called only when set.
std::function<void(const std::string& candidate)> AfterNameTest;

namespace {

using Kind = Failure::Kind;

// These failures carry no system error code.
Failure InputOutput(std::string text) { return Failure{Kind::InputOutput, std::move(text), std::nullopt}; }

// The strict codec: text is held as UTF-8, so encoding and decoding both come down to
// refusing anything that is not well-formed (no replacement character is ever made).
Status Strict(std::string_view text) {
  // Nothing is re-encoded: the check only refuses bytes that are not well-formed UTF-8.
  if (Utf::IsValid(text)) return std::nullopt;
  return Failure{Kind::InvalidArgument, "text is not well-formed UTF-8", std::nullopt};
}

// Writes the bytes to a new file that stays open; `created` tells whether it now exists.
Status WriteNew(const std::string& path, std::string_view bytes, Platform::OpenFile& file, bool& created) {
  if (Status failed = Platform::OpenFile::CreateNew(path, file)) return failed;
  // The flag is set only after the file was created, so a failed create never leads to removing
  // someone else's file.
  created = true;
  return file.Write(bytes);
}

// The receipt is created first and closed last. If the edit file already exists, receiptMade is
// true and Export removes the receipt it just wrote.
Status WritePair(const std::string& path, const std::string& receipt, std::string_view markdown,
                 std::string_view base, bool& receiptMade, bool& fileMade) {
  Platform::OpenFile receiptFile;
  if (Status failed = WriteNew(receipt, base, receiptFile, receiptMade)) return failed;
  Platform::OpenFile editFile;
  if (Status failed = WriteNew(path, markdown, editFile, fileMade)) return failed;
  if (Status failed = editFile.Close()) return failed;
  return receiptFile.Close();
}

// Letters, decimal digits, non-spacing and spacing marks, and "-" are kept; anything else
// separates words.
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

std::string Upper(std::string_view text) {
  std::string upper;
  std::size_t pos = 0;
  while (pos < text.size()) Utf::Append(upper, Unicode::SimpleUpper(Utf::Next(text, pos)));
  return upper;
}

// The stem is compared in upper case: "con" and "COM1" match, while "COM10" (five characters) and
// "COMA" do not.
bool IsDeviceName(std::string_view stem) {
  const std::string upper = Upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string AutomaticName(const std::string& stem, int number) {
  // Number 1 has no suffix: "Intro.md", then "Intro - 2.md".
  if (number == 1) return stem + ".md";
  return stem + " - " + std::to_string(number) + ".md";
}

}  // namespace

std::string Receipt(std::string_view path) { return std::string(path) + ".talvo-edit"; }

Status Read(ByteStream& stream, std::size_t limit, std::string& text) {
  // One byte beyond the limit is room enough to notice overflow: with limit 108, a 109-byte file
  // fills all 109 and fails.
  std::string bytes(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    std::size_t got = 0;
    if (Status failed = stream.Read(bytes.data() + filled, bytes.size() - filled, got)) return failed;
    if (got == 0) break;
    filled += got;
  }
  if (filled > limit) return InputOutput("Edit file exceeds the byte limit.");
  bytes.resize(filled);
  std::string_view content = bytes;
  // The mark is dropped after the size test, so its three bytes count toward the limit.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (Status failed = Strict(content)) return failed;
  text.assign(content);
  return std::nullopt;
}

Status Export(const std::string& path, std::string_view markdown, std::string_view base) {
  if (Status failed = Strict(markdown)) return failed;
  if (Status failed = Strict(base)) return failed;
  // The size checks come before either file is created.
  if (markdown.size() > MarkdownLimit || base.size() != BaseSize) return InputOutput("Invalid Markdown export.");

  const std::string receipt = Receipt(path);
  bool receiptMade = false, fileMade = false;
  Status failed = WritePair(path, receipt, markdown, base, receiptMade, fileMade);
  if (!failed) return std::nullopt;
  // Both files are closed by now. A half-written edit file must not stay behind looking
  // like a finished export (and taking the automatic name next time); only what this call
  // created is removed.
  if (fileMade) {
    // A failed removal replaces the first failure as the returned status.
    if (Status removed = Platform::RemoveFile(path)) failed = removed;
  }
  if (receiptMade) {
    if (Status removed = Platform::RemoveFile(receipt)) failed = removed;
  }
  return failed;
}

Status ExportNamed(const std::string& folder, std::string_view title, std::string_view markdown,
                   std::string_view base, std::string& written) {
  const std::string stem = SafeName(title);
  std::string prefix = folder;
  // A separator is added unless the folder is empty or already ends with one, so "." becomes "./".
  if (!prefix.empty() && prefix.back() != Platform::PathSeparator()) prefix += Platform::PathSeparator();
  for (int number = 1; number <= 100; ++number) {
    const std::string candidate = prefix + AutomaticName(stem, number);
    // A name is passed over when either the edit file or its receipt is taken.
    if (Platform::Exists(candidate) || Platform::Exists(Receipt(candidate))) continue;
    if (AfterNameTest) AfterNameTest(candidate);
    const Status failed = Export(candidate, markdown, base);
    if (!failed) {
      written = candidate;
      return std::nullopt;
    }
    // Another program took the name since the test: its file is untouched, try the next.
    if (failed->kind == Kind::InputOutput && failed->AlreadyExists()) continue;
    return failed;
  }
  return InputOutput("No free file name for this page.");
}

std::string SafeName(std::string_view title) {
  // NFC comes first, so a letter with a combining accent counts as one composed character.
  const std::string composed = Unicode::Nfc(title);
  std::string stem;
  std::size_t units = 0;
  bool separated = false;
  std::size_t pos = 0;
  while (pos < composed.size()) {
    const char32_t cp = Utf::Next(composed, pos);
    if (!IsRetained(cp)) {
      separated = true;
      continue;
    }
    // A space is added only between kept runs and never at the start, and it counts as one unit; a
    // character outside the basic plane counts as two. "Intro: les bases" gives "Intro les bases".
    const bool space = separated && !stem.empty();
    const std::size_t added = (space ? 1 : 0) + (cp >= 0x10000 ? 2 : 1);
    if (units + added > 80) break;  // for good: a later, shorter character is not taken
    if (space) stem += ' ';
    Utf::Append(stem, cp);
    units += added;
    separated = false;
  }
  // Spaces and hyphens are trimmed from both ends, so "--a b-" gives "a b"; a stem of only hyphens
  // gives "Page".
  const std::size_t first = stem.find_first_not_of(" -");
  if (first == std::string::npos) return "Page";
  stem = stem.substr(first, stem.find_last_not_of(" -") - first + 1);
  // The test runs on the trimmed stem, so "nul" gives "Page nul".
  if (IsDeviceName(stem)) return "Page " + stem;
  return stem;
}

}  // namespace TalvoCli::EditFile
