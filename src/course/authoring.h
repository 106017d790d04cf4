#pragma once
// Writing course pages in Markdown: apply proposes a new page from a file, edit exports a
// page to an edit file and proposes the edited file back. Neither changes anything itself:
// the service holds the proposal and the review settles it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace TalvoCli::Program {

/// apply -f file.md [page] [--dry-run] [--yes | -y]. Gives the exit code; service errors
/// travel up as ApiError.
int Apply(std::span<const std::string> words, bool interactive);

/// edit [page] [--out file.md | --from file.md] [--dry-run] [--yes | -y]. Gives the exit
/// code; service errors other than an export the service cannot make travel up.
int Edit(std::span<const std::string> words, bool interactive);

/// The text quoted for the hint after an export: in double quotes inside the session, and
/// as one word of the user's command line otherwise.
std::string EditCommandArgument(std::string_view text, bool interactive);

/// What the words of apply ask for; none for a usage error.
struct ApplyWords {
  std::string file;
  std::optional<std::string> page;  // none: the current place
  bool dryRun = false, yes = false;
};
std::optional<ApplyWords> ReadApplyWords(std::span<const std::string> words);

/// What the words of edit ask for; none for a usage error.
struct EditWords {
  enum class Form { Export, ExportTo, Import };
  Form form = Form::Export;
  std::string page = ".";  // as typed, "." when none was given
  std::string file;        // for ExportTo and Import
  bool dryRun = false, yes = false;
};
std::optional<EditWords> ReadEditWords(std::span<const std::string> words);

/// The text of a Markdown file to add as a page: UTF-8 unless a byte-order mark names
/// UTF-16 or UTF-32 (the mark dropped), bytes that do not decode as U+FFFD.
std::string DecodeText(std::string_view bytes);

}  // namespace TalvoCli::Program
