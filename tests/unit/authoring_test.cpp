// apply and edit: their words as tables, and each command over a scripted service in a
// temporary current folder: the files written and read, what is printed on which stream,
// the exit codes and the proposals sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "../test_files.h"
#include "course/assistant.h"
#include "course/authoring.h"
#include "course_fakes.h"
#include "recording_out.h"
#include "service/api_error.h"
#include "shell/messages.h"

namespace TalvoCli {
namespace {

namespace fs = std::filesystem;
using Testing::Line;
using Words = std::vector<std::string>;
using Form = Program::EditWords::Form;

// ---------------------------------------------------------------------------------------
// Words

TEST(ApplyWords, FileFlagsAndPage) {
  struct Case {
    Words words;
    std::optional<Program::ApplyWords> want;
  };
  using W = Program::ApplyWords;
  // ReadApplyWords needs -f followed by a word, which is the file even when it starts with a dash.
  // The first other plain word is the page and later ones are dropped; unknown flags are skipped,
  // and a second -f does not replace the file, so b.md becomes the page. Flags are matched exactly
  // and wherever they stand, so --dry-run as the file still sets dryRun while --Dry-run and -Y set
  // nothing.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"notes.md"}, std::nullopt},
      {{"-f"}, std::nullopt},
      {{"page", "-f"}, std::nullopt},
      {{"-f", "notes.md"}, W{"notes.md", std::nullopt, false, false}},
      {{"-f", "notes.md", "Unit 1/Intro"}, W{"notes.md", "Unit 1/Intro", false, false}},
      {{"Intro", "-f", "-notes.md", "--dry-run", "-y"}, W{"-notes.md", "Intro", true, true}},
      {{"-f", "a.md", "-x", "--yes", "p1", "p2"}, W{"a.md", "p1", false, true}},
      {{"-f", "a.md", "-f", "b.md"}, W{"a.md", "b.md", false, false}},
      {{"-f", "--dry-run"}, W{"--dry-run", std::nullopt, true, false}},
      {{"-f", "a.md", "--Dry-run", "-Y"}, W{"a.md", std::nullopt, false, false}},
  };
  // The presence check is an ASSERT so the field checks below never dereference a missing result.
  for (const Case& c : cases) {
    const auto got = Program::ReadApplyWords(c.words);
    ASSERT_EQ(c.want.has_value(), got.has_value()) << ::testing::PrintToString(c.words);
    if (!got) continue;
    EXPECT_EQ(c.want->file, got->file);
    EXPECT_EQ(c.want->page, got->page);
    EXPECT_EQ(c.want->dryRun, got->dryRun);
    EXPECT_EQ(c.want->yes, got->yes);
  }
}

TEST(EditWords, FormsAndUsageErrors) {
  struct Case {
    Words words;
    std::optional<Program::EditWords> want;
  };
  using W = Program::EditWords;
  // ReadEditWords defaults the page to "." and gives Export; --out makes ExportTo and --from
  // Import, each taking the next word as the file even when it looks like a flag. -y, --yes and
  // --dry-run are accepted only with --from, and any extra page or file is refused. Flags are
  // case-sensitive, so --OUT counts as a second page and is refused.
  const Case cases[] = {
      {{}, W{Form::Export, ".", "", false, false}},
      {{"Unit 1/Intro"}, W{Form::Export, "Unit 1/Intro", "", false, false}},
      {{"--out", "a.md"}, W{Form::ExportTo, ".", "a.md", false, false}},
      {{"Intro", "--out", "--from"}, W{Form::ExportTo, "Intro", "--from", false, false}},
      {{"--from", "a.md"}, W{Form::Import, ".", "a.md", false, false}},
      {{"Intro", "--from", "a.md", "-y", "--dry-run", "--yes"}, W{Form::Import, "Intro", "a.md", true, true}},
      {{"-y"}, W{Form::Export, "-y", "", false, false}},  // a single dash can be a page
      {{"--out"}, std::nullopt},
      {{"--from"}, std::nullopt},
      {{"--out", "a.md", "b.md"}, std::nullopt},
      {{"--out", "a.md", "--yes"}, std::nullopt},
      {{"--from", "a.md", "--force"}, std::nullopt},
      {{"--from", "a.md", "b.md"}, std::nullopt},
      {{"--dry-run"}, std::nullopt},
      {{"Intro", "--yes"}, std::nullopt},
      {{"Intro", "Other"}, std::nullopt},
      {{"Intro", "--OUT", "a.md"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = Program::ReadEditWords(c.words);
    ASSERT_EQ(c.want.has_value(), got.has_value()) << ::testing::PrintToString(c.words);
    if (!got) continue;
    EXPECT_EQ(c.want->form, got->form) << ::testing::PrintToString(c.words);
    EXPECT_EQ(c.want->page, got->page);
    EXPECT_EQ(c.want->file, got->file);
    EXPECT_EQ(c.want->dryRun, got->dryRun);
    EXPECT_EQ(c.want->yes, got->yes);
  }
}

// true gives the session form in double quotes; false gives the shell form in single quotes, with
// the apostrophe doubled on Windows and closed, escaped and reopened elsewhere. An empty argument
// still yields a pair of quotes.
TEST(EditCommandArgument, QuotesForTheSessionAndForTheCommandLine) {
  EXPECT_EQ("\"it's here.md\"", Program::EditCommandArgument("it's here.md", true));
#ifdef _WIN32
  EXPECT_EQ("'it''s here.md'", Program::EditCommandArgument("it's here.md", false));
#else
  EXPECT_EQ("'it'\\''s here.md'", Program::EditCommandArgument("it's here.md", false));
#endif
  EXPECT_EQ("''", Program::EditCommandArgument("", false));
}

// DecodeText picks the encoding from a leading byte order mark and drops the mark; without one the
// bytes are read as UTF-8. Every invalid sequence, lone surrogate, trailing odd byte or
// out-of-range code point becomes the replacement character in UTF-8, and the two-byte invalid
// sequence of the bad-bytes case gives two of them.
TEST(ApplyText, ByteOrderMarksNameTheEncoding) {
  using namespace std::string_literals;
  struct Case {
    std::string name, bytes, text;
  } cases[] = {
      {"plain UTF-8", "é\nx", "é\nx"},
      {"UTF-8 mark", "\xEF\xBB\xBF" "é", "é"},
      {"bad bytes", "a\xFF" "b\xC0\xAF", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-16 little-endian", "\xFF\xFE" "A\0\xE9\0"s, "Aé"},
      {"UTF-16 big-endian", "\xFE\xFF" "\0A\0\xE9"s, "Aé"},
      {"UTF-16 pair and lone surrogate", "\xFF\xFE" "\x3D\xD8\x00\xDE" "\x00\xD8" "A\0"s, "😀\xEF\xBF\xBD" "A"},
      {"UTF-16 cut unit", "\xFF\xFE" "A\0B"s, "A\xEF\xBF\xBD"},
      {"UTF-32 little-endian", "\xFF\xFE\0\0" "A\0\0\0" "\x00\xF6\x01\0"s, "A😀"},
      {"UTF-32 big-endian", "\0\0\xFE\xFF" "\0\0\0A"s, "A"},
      {"UTF-32 out of range", "\xFF\xFE\0\0" "\0\0\x11\0"s, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, Program::DecodeText(c.bytes)) << c.name;
}

// ---------------------------------------------------------------------------------------
// The commands over a scripted service

const std::string kCourses = R"({"courses":[{"id":"c1","title":"Algebra"}]})";
// The page id "p 1" holds a space, so its URLs are percent-encoded; the title with ':' and '/'
// exercises automatic file names, and "it's" the quoting in hints.
const std::string kAlgebra = R"({"entries":[
  {"kind":"section","id":"s1","title":"Unit 1","pages":[{"id":"p 1","title":"Intro: part 1/2"},{"id":"p2","title":"Sums"},{"id":"p3","title":"it's"}]}]})";
// The focus sent with each proposal for page p 1 of course c1.
const std::string kFocus = R"({"kind":"course","target_id":"c1","path":{"course_id":"c1","page_id":"p 1"}})";
// A receipt must hold exactly this many bytes, each one character; shorter or longer ones are
// refused by edit --from.
const std::string kBase(108, 'b');
// The space of "p 1" appears as %20.
const std::string kEditable = "/api/v1/pages/p%201/editable";
// A well-formed export answer; the refusal cases drop or change one of its four document fields.
const std::string kDocument = R"({"document":{"format":"talvo-page-edit-markdown-v1","markdown":"# Intro\n\nText","base":")" +
                              kBase + R"(","title":"Intro: part 1/2"}})";
const std::string kPlan = "Edit the existing page « Intro » in « Algebra »";
// A proposal ready for review: its id e1 is where --yes sends the confirm, and its preview
// supplies the diff printed after the plan.
const std::string kReady = R"({"action":{"id":"e1","status":"ready_for_review","kind":"terminal_page_edit","tier":"T1",
  "proposal_hash":"h","revision":1,"preview":{"terminal_page_edit":{"title":"Intro","diff":"-old\n+new"},"activity":{"course":"Algebra"}}}})";

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

// Runs each command in a new temporary folder made current, so relative file names land there.
// SetUp forces redirected input on the assistant ports, so a command that needs confirming without
// --yes ends unconfirmed instead of waiting. TearDown restores the ports and the folder, and fails
// the test if a scripted answer went unused.
class Authoring : public ::testing::Test {
 protected:
  void SetUp() override {
    // English messages so the expected texts match.
    Messages::SetLang(std::string("en"));
    saved_ = fs::current_path();
    // A random suffix keeps runs from sharing a folder.
    folder_ = fs::temp_directory_path() / ("talvo-authoring-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    fs::current_path(folder_);
    ports_ = Program::Assistant();
    Program::Assistant().inputRedirected = [] { return true; };
  }
  void TearDown() override {
    Program::Assistant() = ports_;
    context_.transport.ExpectAllUsed();
    fs::current_path(saved_);
    // The error_code keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The loads that reach the page p 1 from the root.
  void PageLoads() {
    // Resolving kPage from the root loads the course list and then the course's tree; each command
    // that names the page by its full path needs both again.
    context_.transport.Get("/api/v1/tree", kCourses);
    context_.transport.Get("/api/v1/tree?course=c1", kAlgebra);
  }

  // A new recorder per command so Out and Err hold only this command's output.
  int Run(const Words& words, bool interactive = false) {
    out_.emplace();
    return Program::Command(words, interactive);
  }
  std::string Out() const { return out_->Stdout(); }
  std::string Err() const { return out_->Stderr(); }
  std::string Lines(std::initializer_list<std::string> lines) const {
    std::string text;
    for (const std::string& line : lines) text += Line(line);
    return text;
  }
  // Sorted, so the expected lists do not depend on directory order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const Testing::SentRequest& LastRequest() const { return context_.transport.requests.back(); }

  // The prefix with which the export message shows a file saved in the current folder.
  static std::string Dot(const std::string& name) {
#ifdef _WIN32
    return ".\\" + name;
#else
    return "./" + name;
#endif
  }

  Testing::CourseContext context_;
  std::optional<Testing::RecordingOut> out_;
  fs::path saved_, folder_;
  Program::AssistantPorts ports_;
};

const std::string kPage = "/courses/Algebra/Unit 1/Intro";

// The title is the heading's text, trimmed. The body keeps the heading line, turns CRLF into LF,
// drops blank lines and indentation before the first text and blank lines at the end, and keeps
// the heading's own trailing space. With --dry-run the proposal is still posted and its preview
// printed, but nothing is confirmed.
TEST_F(Authoring, ApplyProposesTheFileAsANewPage) {
  WriteFile(folder_ / "week.md", "\r\n  # Week 1 \r\nFirst\r\nSecond\r\n\r\n");
  PageLoads();
  context_.transport.On("POST", "/api/v1/actions", 200,
                        R"({"action":{"status":"ready_for_review","kind":"course_page","tier":"T1",
                           "course_page":{"title":"Week 1","course":"Algebra","lesson":"Unit 1","after":"Intro",
                           "visibility":"hidden","block_count":2}}})");
  EXPECT_EQ(0, Run({"apply", "-f", "week.md", kPage, "--dry-run"}));
  EXPECT_EQ(R"({"kind":"course_page","focus":)" + kFocus +
                R"(,"language":"en","values":{"title":"Week 1","body":"# Week 1 \nFirst\nSecond"}})",
            LastRequest().body);
  EXPECT_EQ(Lines({"New page « Week 1 » in Algebra › Unit 1, after « Intro » (hidden, 2 blocks).",
                   "Dry run: nothing was written."}),
            Out());
  EXPECT_EQ("", Err());
}

// The title comes from a first line starting with "# "; otherwise it is the file name minus its
// last extension. A heading of spaces gives an empty title, "#Title" without the space is no
// heading, and invalid bytes become the replacement character. The answer "{}" holds no action, so
// each run exits 1 and prints nothing.
TEST_F(Authoring, ApplyTitles) {
  struct Case {
    std::string file, text, title;
  } cases[] = {
      {"notes.md", "Just text\n# Not a title", "notes"},
      {"my.notes.md", "x", "my.notes"},
      {"README", "x", "README"},
      {"hash.md", "#   \nx", ""},
      {"tight.md", "#Title", "tight"},
      {"fr.md", "# Leçon\xFF", "Leçon\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    WriteFile(folder_ / c.file, c.text);
    PageLoads();
    context_.transport.On("POST", "/api/v1/actions", 200, "{}");
    EXPECT_EQ(1, Run({"apply", "-f", c.file, kPage})) << c.file;
    const Json sent = *JsonText::Parse(*LastRequest().body);
    EXPECT_EQ(c.title, sent["values"]["title"]) << c.file;
    EXPECT_EQ("", Out() + Err()) << c.file;  // an answer without an action: nothing printed
  }
}

// Without -f only usage is printed; at the root the place check fails first, so the file is never
// opened. A missing file and a directory give the same read error.
TEST_F(Authoring, ApplyRefusals) {
  EXPECT_EQ(1, Run({"apply", "notes.md"}));
  EXPECT_EQ(Line(Messages::T("usage")), Err());

  // The current place is the root: not a page, and the file is never read.
  EXPECT_EQ(1, Run({"apply", "-f", "missing.md"}));
  EXPECT_EQ(Line(Messages::T("needs_open_page")), Err());

  PageLoads();
  EXPECT_EQ(1, Run({"apply", "-f", "missing.md", kPage}));
  EXPECT_EQ(Line("Cannot read missing.md."), Err());
  fs::create_directory(folder_ / "folder.md");
  PageLoads();
  EXPECT_EQ(1, Run({"apply", "-f", "folder.md", kPage}));
  EXPECT_EQ(Line("Cannot read folder.md."), Err());
  EXPECT_EQ("", Out());

  // A name the system cannot be given: never the shorter name before its NUL.
  WriteFile(folder_ / "n.md", "x");
  // n.md exists, so the command would succeed if the name were cut at the NUL; the message shows
  // the name with the NUL dropped.
  PageLoads();
  EXPECT_EQ(1, Run({"apply", "-f", std::string("n.md\0.txt", 9), kPage}));
  EXPECT_EQ(Line("Cannot read n.md.txt."), Err());
}

// Without --yes and with redirected input, the preview's say text goes to stdout and the refusal
// to stderr, with exit code 2.
TEST_F(Authoring, ApplyWithoutYesAndRedirectedInputIsNotConfirmed) {
  WriteFile(folder_ / "n.md", "x");
  PageLoads();
  context_.transport.On("POST", "/api/v1/actions", 200,
                        R"({"action":{"status":"ready_for_review","say":"Add a page."}})");
  EXPECT_EQ(2, Run({"apply", "-f", "n.md", kPage}));
  EXPECT_EQ(Line("Add a page."), Out());
  EXPECT_EQ(Line("Not confirmed: rerun with --yes to confirm without a prompt."), Err());
}

// Each export names its file from the page title, leaving out characters a file name cannot hold,
// and a taken name gets " - 2", then " - 3". The hint repeats the command for where it ran: bare
// edit for the current page in the session, /edit with the page when one was named there, and
// talvo edit with shell quoting on the command line. The Markdown and a .talvo-edit receipt
// holding the base are written side by side.
TEST_F(Authoring, EditExportsUnderAnAutomaticNameWithAHint) {
  struct Case {
    std::string name;
    Words words;
    bool interactive;
    std::string editable, file, hint;
  } cases[] = {
      {"session, current page", {"edit"}, true, kEditable, "Intro part 1 2.md", "edit --from \"Intro part 1 2.md\""},
      {"session, named page", {"edit", kPage}, true, kEditable, "Intro part 1 2 - 2.md",
       "/edit \"" + kPage + "\" --from \"Intro part 1 2 - 2.md\""},
#ifdef _WIN32
      {"command line", {"edit", "../it's"}, false, "/api/v1/pages/p3/editable", "Intro part 1 2 - 3.md",
       "talvo edit '../it''s' --from 'Intro part 1 2 - 3.md'"},
#else
      {"command line", {"edit", "../it's"}, false, "/api/v1/pages/p3/editable", "Intro part 1 2 - 3.md",
       "talvo edit '../it'\\''s' --from 'Intro part 1 2 - 3.md'"},
#endif
  };
  PageLoads();
  // cd in the session so the current page is Intro.
  ASSERT_EQ(0, Run({"cd", kPage}, true));
  for (const Case& c : cases) {
    // The full path is resolved from the root again, so its two loads are scripted; ../it's is
    // resolved from the current place without new loads.
    if (c.words.size() > 1 && c.words[1] == kPage) PageLoads();
    context_.transport.Get(c.editable, kDocument);
    EXPECT_EQ(0, Run(c.words, c.interactive)) << c.name;
    EXPECT_EQ(Lines({"Markdown saved to " + Dot(c.file) + "\nKeep its .talvo-edit receipt beside it.",
                     "Edit the file in your editor, then review it here:\n  " + c.hint}),
              Out())
        << c.name;
    EXPECT_EQ("", Err()) << c.name;
    EXPECT_EQ("# Intro\n\nText", ReadFile(folder_ / c.file)) << c.name;
    EXPECT_EQ(kBase, ReadFile(folder_ / (c.file + ".talvo-edit"))) << c.name;
    EXPECT_EQ("GET", LastRequest().method);
    // The export GET carries no condition.
    EXPECT_EQ(std::nullopt, LastRequest().Condition());
  }
}

// --out keeps the given name, accepts a .MD ending in any case, and reports the full path. An
// existing target is refused before anything is written, so no receipt appears for mine.md.
TEST_F(Authoring, EditExportToAFile) {
  PageLoads();
  context_.transport.Get(kEditable, kDocument);
  EXPECT_EQ(0, Run({"edit", kPage, "--out", "page.MD"}));
  const std::string full = (fs::current_path() / "page.MD").string();
  EXPECT_EQ(Line("Markdown saved to " + full + "\nKeep its .talvo-edit receipt beside it."), Out());
  EXPECT_EQ("# Intro\n\nText", ReadFile(folder_ / "page.MD"));

  // Over an existing file: refused, and the file stays as it was.
  WriteFile(folder_ / "mine.md", "my own text");
  PageLoads();
  context_.transport.Get(kEditable, kDocument);
  EXPECT_EQ(1, Run({"edit", kPage, "--out", "mine.md"}));
  EXPECT_EQ("", Out());
  EXPECT_EQ(Line("Could not create mine.md. Existing files are preserved."), Err());
  EXPECT_EQ("my own text", ReadFile(folder_ / "mine.md"));
  EXPECT_EQ((std::vector<std::string>{"mine.md", "page.MD", "page.MD.talvo-edit"}), Names());
}

// A file not ending in .md is refused before any request; the known 422 and 413 codes and
// malformed documents give the unavailable message; an empty answer exits 1 silently; a base of
// the wrong length fails at writing and names the page by its tree title. No case leaves a file
// behind.
TEST_F(Authoring, EditExportRefusals) {
  const std::string unavailable = Line("This server cannot export the page as Markdown. Open the page in Talvo.");
  struct Case {
    std::string name;
    Words words;
    std::optional<std::pair<int, std::string>> answer;  // none: no editable request
    std::string err;
  } cases[] = {
      {"not Markdown", {"edit", kPage, "--out", "notes.txt"}, std::nullopt,
       Line("Cannot read notes.txt as Markdown. Keep the original .talvo-edit receipt beside it.")},
      {"double extension", {"edit", kPage, "--from", "notes.md.txt"}, std::nullopt,
       Line("Cannot read notes.md.txt as Markdown. Keep the original .talvo-edit receipt beside it.")},
      {"unsupported", {"edit", kPage}, std::pair{422, R"({"code":"page_edit_markdown_unsupported"})"}, unavailable},
      {"too large", {"edit", kPage}, std::pair{413, R"({"code":"page_edit_too_large"})"}, unavailable},
      {"no document", {"edit", kPage}, std::pair{200, R"({})"}, ""},
      {"other format", {"edit", kPage},
       std::pair{200, R"({"document":{"format":"v2","markdown":"x","base":"b","title":"t"}})"}, unavailable},
      {"base not a text", {"edit", kPage},
       std::pair{200, R"({"document":{"format":"talvo-page-edit-markdown-v1","markdown":"x","base":1,"title":"t"}})"},
       unavailable},
      {"no title for an automatic name", {"edit", kPage},
       std::pair{200, R"({"document":{"format":"talvo-page-edit-markdown-v1","markdown":"x","base":")" + kBase + R"("}})"},
       unavailable},
      {"a base of the wrong size", {"edit", kPage},
       std::pair{200, R"({"document":{"format":"talvo-page-edit-markdown-v1","markdown":"x","base":"b","title":"t"}})"},
       Line("Could not create Intro: part 1/2. Existing files are preserved.")},
  };
  for (const Case& c : cases) {
    PageLoads();
    // Cases with no answer must end before asking the service.
    if (c.answer) context_.transport.On("GET", kEditable, c.answer->first, c.answer->second);
    EXPECT_EQ(1, Run(c.words)) << c.name;
    EXPECT_EQ("", Out()) << c.name;
    EXPECT_EQ(c.err, Err()) << c.name;
    EXPECT_TRUE(Names().empty()) << c.name;
  }

  // Another service error travels up.
  PageLoads();
  // An error code the command does not know is not translated: the ApiError reaches the caller.
  context_.transport.On("GET", kEditable, 404, R"({"code":"page_gone"})");
  try {
    Run({"edit", kPage});
    ADD_FAILURE() << "no service error";
  } catch (const ApiError& error) {
    EXPECT_EQ("page_gone", error.Code);
  }

  // Not a page.
  context_.transport.Get("/api/v1/tree", kCourses);
  EXPECT_EQ(1, Run({"edit", "/courses/Algebra"}));
  EXPECT_EQ(Line(Messages::T("edit_needs_page")), Err());
}

// The file's UTF-8 mark is dropped and é is escaped in the JSON body; requests[2] is the proposal
// after the two tree loads. With --yes the action is confirmed at once, and the plan, diff and
// Done are printed.
TEST_F(Authoring, EditFromProposesTheEditedFile) {
  WriteFile(folder_ / "Intro.md", "\xEF\xBB\xBF# Intro\n\nNew text é");
  WriteFile(folder_ / "Intro.md.talvo-edit", kBase);
  PageLoads();
  context_.transport.On("POST", "/api/v1/actions", 200, kReady);
  context_.transport.On("POST", "/api/v1/actions/e1/confirm", 200, R"({"action":{"status":"executed"}})");
  EXPECT_EQ(0, Run({"edit", kPage, "--from", "Intro.md", "--yes"}));
  EXPECT_EQ(R"({"kind":"terminal_page_edit","focus":)" + kFocus + R"(,"language":"en","values":{"base":")" + kBase +
                R"(","markdown":"# Intro\n\nNew text \u00E9"}})",
            context_.transport.requests[2].body);
  EXPECT_EQ(Lines({kPlan, "-old\n+new", "Done."}), Out());
  EXPECT_EQ("", Err());
  // Both files stay for another try.
  EXPECT_EQ((std::vector<std::string>{"Intro.md", "Intro.md.talvo-edit"}), Names());
}

// The language in force when the command runs goes into the request and the printed plan; with
// --dry-run only the proposal is posted.
TEST_F(Authoring, EditFromInTheSessionInFrench) {
  WriteFile(folder_ / "Intro.md", "x");
  WriteFile(folder_ / "Intro.md.talvo-edit", kBase);
  PageLoads();
  ASSERT_EQ(0, Run({"cd", kPage}, true));
  Messages::SetLang(std::string("fr"));
  context_.transport.On("POST", "/api/v1/actions", 200, kReady);
  EXPECT_EQ(0, Run({"edit", "--from", "Intro.md", "--dry-run"}, true));
  // The French dry-run text is read before English is restored for the checks and later tests.
  const std::string dryRun = Messages::T("dry_run");
  Messages::SetLang(std::string("en"));
  EXPECT_NE(std::string::npos, LastRequest().body->find(R"("language":"fr")"));
  EXPECT_EQ(Lines({"Modifier la page existante « Intro » dans « Algebra »", "-old\n+new", dryRun}), Out());
  EXPECT_EQ(1u, std::count_if(context_.transport.requests.begin(), context_.transport.requests.end(),
                              [](const Testing::SentRequest& r) { return r.method == "POST"; }));
}

// edit --from needs a receipt beside the file of exactly 108 bytes and 108 characters, and
// Markdown that is valid UTF-8 within the size limit; 524289 bytes is refused. Every refusal gives
// the same message and leaves the file as it was.
TEST_F(Authoring, EditFromRefusesFilesItCannotTrust) {
  struct Case {
    std::string name, markdown;
    std::optional<std::string> receipt;  // none: no receipt
  } cases[] = {
      {"no receipt", "x", std::nullopt},
      {"short receipt", "x", std::string(107, 'b')},
      {"long receipt", "x", std::string(109, 'b')},
      {"receipt of 108 bytes but fewer characters", "x", std::string(106, 'b') + "é"},
      {"Markdown not UTF-8", "x\xFF", kBase},
      {"Markdown over the limit", std::string(524289, 'm'), kBase},
  };
  for (const Case& c : cases) {
    // Clears the previous case's files so a missing receipt really is missing.
    fs::remove(folder_ / "In.md");
    fs::remove(folder_ / "In.md.talvo-edit");
    WriteFile(folder_ / "In.md", c.markdown);
    if (c.receipt) WriteFile(folder_ / "In.md.talvo-edit", *c.receipt);
    PageLoads();
    EXPECT_EQ(1, Run({"edit", kPage, "--from", "In.md"})) << c.name;
    EXPECT_EQ(Line("Cannot read In.md as Markdown. Keep the original .talvo-edit receipt beside it."), Err())
        << c.name;
    EXPECT_EQ(c.markdown, ReadFile(folder_ / "In.md")) << c.name;
  }
  PageLoads();
  // A missing Markdown file gets the same message.
  EXPECT_EQ(1, Run({"edit", kPage, "--from", "missing.md"}));
  EXPECT_EQ(Line("Cannot read missing.md as Markdown. Keep the original .talvo-edit receipt beside it."), Err());
}

}  // namespace
}  // namespace TalvoCli
