// edit: a lesson page exported to an edit file with its receipt, and the edited file
// proposed back as a change of the page.
#include <algorithm>

#include "service/answer.h"
#include "course/assistant.h"
#include "course/authoring.h"
#include "course/edit_file.h"
#include "course/places.h"
#include "platform/files.h"
#include "platform/process.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/uri.h"
#include "text/utf.h"

namespace TalvoCli::Program {
namespace {

// An export is accepted only when the document's "format" equals this text exactly.
constexpr std::string_view kFormat = "talvo-page-edit-markdown-v1";

// These are the only words allowed after "--from file".
bool IsConfirmOption(const std::string& word) { return word == "--dry-run" || word == "--yes" || word == "-y"; }

// The extension from the last "." of the name, compared ignoring ASCII case.
bool IsMarkdownName(std::string_view file) {
  const std::string_view name = Platform::FileName(file);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot);
  // The extension must be exactly ".md" in any ASCII case: "a.MD" passes, while "a.markdown" and
  // "md" do not. OR-ing 0x20 lowers an ASCII capital.
  return extension.size() == 3 && (extension[1] | 0x20) == 'm' && (extension[2] | 0x20) == 'd';
}

// The member is returned only if it is present and is a string, so callers can read it as a string
// without further checks.
const Json* StringMember(const Json& document, std::string_view name) {
  const Json* member = Answer::Member(document, name);
  return member != nullptr && member->is_string() ? member : nullptr;
}

int Unavailable() {
  Out::Error(Messages::T("edit_export_unavailable"));
  return 1;
}

// The entity tag is not used. A missing answer or one without a "document" object gives none, and
// Export then returns 1 without a message of its own.
std::optional<Json> EditableDocument(const Node& page) {
  std::optional<std::string> etag;
  const std::optional<Json> answer =
      Service->Send("GET", "/api/v1/pages/" + Uri::EscapeData(page.Id) + "/editable", std::nullopt, std::nullopt, etag);
  const Json* document = answer ? Answer::Object(*answer, "document") : nullptr;
  if (document == nullptr) return std::nullopt;
  return *document;
}

// Outside the session the hint is a full "talvo edit" command line. Inside it, it is "/edit" when
// a page was named and "edit" otherwise; page "intro" and file "Intro.md" give /edit "intro"
// --from "Intro.md".
std::string Hint(const EditWords& words, std::string_view name, bool interactive) {
  std::string hint = !interactive ? "talvo edit" : words.page == "." ? "edit" : "/edit";
  if (words.page != ".") hint.append(" ").append(EditCommandArgument(words.page, interactive));
  return hint.append(" --from ").append(EditCommandArgument(name, interactive));
}

int Export(const EditWords& words, const Node& page, bool interactive) {
  std::optional<Json> document;
  try {
    document = EditableDocument(page);
  } catch (const ApiError& error) {
    // Only these two codes become the "unavailable" message; every other service error is thrown
    // again to the caller.
    if (error.Code == "page_edit_markdown_unsupported" || error.Code == "page_edit_too_large") return Unavailable();
    throw;
  }
  if (!document) return 1;
  const Json* format = StringMember(*document, "format");
  const Json* markdown = StringMember(*document, "markdown");
  const Json* base = StringMember(*document, "base");
  // All three strings must be present, and the format must match exactly, before anything is
  // written.
  if (format == nullptr || *format != kFormat || markdown == nullptr || base == nullptr) return Unavailable();

  const std::string& text = markdown->get_ref<const std::string&>();
  const std::string& receipt = base->get_ref<const std::string&>();
  if (words.form == EditWords::Form::ExportTo) {
    // A status that is set means the export failed; the user's path is used as typed, with no
    // automatic name.
    if (EditFile::Export(words.file, text, receipt)) {
      Out::Error(Messages::T("edit_cannot_export", {words.file}));
      return 1;
    }
    Out::Line(Messages::T("edit_exported", {Platform::FullPath(words.file)}));
    return 0;
  }
  // The title is needed only to build the automatic name, so ExportTo never asks for it.
  const Json* title = StringMember(*document, "title");
  if (title == nullptr) return Unavailable();
  std::string written;
  // Automatic exports go to the current folder.
  if (EditFile::ExportNamed(".", title->get_ref<const std::string&>(), text, receipt, written)) {
    Out::Error(Messages::T("edit_cannot_export", {page.Title}));
    return 1;
  }
  const std::string name(Platform::FileName(written));
  // The shown path is built from "." and the bare name, not taken from the full written path.
  Out::Line(Messages::T("edit_exported", {std::string(".") + Platform::PathSeparator() + name}));
  Out::Line(Messages::T("edit_next", {Hint(words, name, interactive)}));
  return 0;
}

// Both files are read while the edit file stays open, and closed again on every path, the
// receipt first (the receipt's object ends first).
EditFile::Status ReadPair(const std::string& file, std::string& markdown, std::string& base) {
  // The edit file is read under MarkdownLimit first, and the receipt is opened only after that
  // read has succeeded.
  Platform::OpenFile edit;
  if (EditFile::Status failed = Platform::OpenFile::OpenForReading(file, edit)) return failed;
  EditFile::FileStream editStream(edit);
  if (EditFile::Status failed = EditFile::Read(editStream, EditFile::MarkdownLimit, markdown)) return failed;
  Platform::OpenFile receipt;
  if (EditFile::Status failed = Platform::OpenFile::OpenForReading(EditFile::Receipt(file), receipt)) return failed;
  EditFile::FileStream receiptStream(receipt);
  if (EditFile::Status failed = EditFile::Read(receiptStream, EditFile::BaseSize, base)) return failed;
  // Read takes at most BaseSize bytes, and UTF-16 length equals the byte count only for ASCII, so
  // only exactly 108 ASCII bytes pass.
  if (Utf::Utf16Length(base) != EditFile::BaseSize) {
    return EditFile::Failure{EditFile::Failure::Kind::InputOutput, "Invalid page export receipt.", std::nullopt};
  }
  return std::nullopt;
}

int Import(const EditWords& words, const Node& page, bool interactive) {
  std::string markdown, base;
  // A missing file, an oversized file, bad UTF-8 and a bad receipt all give the same message.
  if (ReadPair(words.file, markdown, base)) {
    Out::Error(Messages::T("edit_invalid_file", {words.file}));
    return 1;
  }
  Json values = Json::object();
  // The receipt's base goes back with the edited Markdown, so the proposal names the export it was
  // made from.
  values["base"] = base;
  values["markdown"] = markdown;
  Json proposal = Json::object();
  proposal["kind"] = "terminal_page_edit";
  proposal["focus"] = page.Focus().value_or(nullptr);
  proposal["language"] = Messages::Lang() == "fr" ? "fr" : "en";
  proposal["values"] = std::move(values);
  const std::optional<Json> answer = Service->Post("/api/v1/actions", proposal);
  const Json* action = answer ? Answer::Object(*answer, "action") : nullptr;
  return Review(action ? std::optional<Json>(*action) : std::nullopt, interactive, words.yes, words.dryRun);
}

}  // namespace

// Inside the session the text is put between double quotes as it stands; outside it,
// Platform::QuoteWord quotes it as one command-line word.
std::string EditCommandArgument(std::string_view text, bool interactive) {
  if (!interactive) return Platform::QuoteWord(text);
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// A first word not starting with "--" is the page. After that, nothing means Export, exactly
// "--out file" means ExportTo, and "--from file" followed only by confirm options means Import;
// anything else is a usage error.
std::optional<EditWords> ReadEditWords(std::span<const std::string> words) {
  EditWords read;
  std::span<const std::string> options = words;
  if (!words.empty() && !words.front().starts_with("--")) {
    read.page = words.front();
    options = words.subspan(1);
  }
  if (options.empty()) return read;
  // "--out" accepts no confirm options, because an export proposes nothing.
  if (options.size() == 2 && options[0] == "--out") {
    read.form = EditWords::Form::ExportTo;
    read.file = options[1];
    return read;
  }
  if (options.size() >= 2 && options[0] == "--from" &&
      std::all_of(options.begin() + 2, options.end(), IsConfirmOption)) {
    read.form = EditWords::Form::Import;
    read.file = options[1];
    for (const std::string& option : options.subspan(2)) {
      if (option == "--dry-run") read.dryRun = true;
      if (option == "--yes" || option == "-y") read.yes = true;
    }
    return read;
  }
  return std::nullopt;
}

int Edit(std::span<const std::string> words, bool interactive) {
  const std::optional<EditWords> read = ReadEditWords(words);
  if (!read) return Usage();
  Node& page = Places->Resolve(*Here, read->page);
  if (page.Kind != "page") {
    Out::Error(Messages::T("edit_needs_page"));
    return 1;
  }
  // Only the forms that name a file have it checked, and the check comes before any request or
  // file access.
  if (read->form != EditWords::Form::Export && !IsMarkdownName(read->file)) {
    Out::Error(Messages::T("edit_invalid_file", {read->file}));
    return 1;
  }
  if (read->form == EditWords::Form::Import) return Import(*read, page, interactive);
  return Export(*read, page, interactive);
}

}  // namespace TalvoCli::Program
