// Edit files: the automatic file names, reading under a limit with strict UTF-8, and exports
// into a real temporary folder (existing files, folders, names taken by another program
// between the test and the create, a denied folder, a write that fails half-way).
#include "../test_files.h"
#include "course/edit_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace TalvoCli {
namespace {

namespace fs = std::filesystem;
using Kind = EditFile::Failure::Kind;

// Holds exactly EditFile::BaseSize bytes, the receipt size Export accepts; one byte fewer or more
// is refused in the size test.
const std::string kBase(EditFile::BaseSize, 'b');

// Goes through u8string, so non-ASCII file names compare equal to the UTF-8 literals in the cases
// regardless of the narrow native encoding.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The reverse of Utf8: it builds the path from UTF-8 bytes instead of interpreting them in the
// native narrow encoding.
fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

using TalvoTesting::ReadFile;
using TalvoTesting::WriteFile;

// ---------------------------------------------------------------------------------------
// SafeName

struct NameCase {
  std::string title, stem;
};

// Anything other than a letter, digit, mark or hyphen is a separator; runs of separators become
// one space, and separators and hyphens at either end are dropped. An empty result becomes Page. A
// reserved device name, in any case and with or without a trailing dot, gets Page and a space in
// front; COM10 and CONS are not reserved and stay. A title of 100 letters keeps 80.
TEST(EditFileSafeName, KeepsLettersDigitsMarksAndHyphensAndJoinsTheRestWithOneSpace) {
  const std::string hundred(100, 'a');
  const std::vector<NameCase> cases = {
      {"Fractions: part 1/2", "Fractions part 1 2"},
      {"--Intro--", "Intro"},
      {"A - B", "A - B"},
      {"my_file.notes", "my file notes"},
      {"  Leçon\t3 ", "Leçon 3"},
      {"½ ² Ⅻ x", "x"},  // other numbers are separators
      {"...!?", "Page"},
      {"   ", "Page"},
      {"", "Page"},
      {"- -", "Page"},
      {"con", "Page con"},
      {"Nul", "Page Nul"},
      {"LPT1", "Page LPT1"},
      {"com0", "Page com0"},
      {"aux.", "Page aux"},
      {"COM10", "COM10"},
      {"CONS", "CONS"},
      {hundred, std::string(80, 'a')},
      // NFC: a decomposed accent gives the same stem as the precomposed letter.
      {"E\xCC\x81t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
      // An unpaired surrogate that arrived as U+FFFD is a symbol, so a separator.
      {"a\xEF\xBF\xBD" "b", "a b"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.stem, EditFile::SafeName(c.title)) << c.title;
}

// The length is counted in UTF-16 units, and the first character that does not fit ends the stem
// even if a shorter one follows. Each four-byte sequence here counts 2 units, so 41 of them would
// be 82 units; only the first 40 (160 bytes) are kept.
TEST(EditFileSafeName, StopsForGoodAtEightyUtf16Units) {
  // 79 letters, then a character outside the basic plane (2 units) does not fit; the
  // single-unit letter after it is not taken either.
  const std::string start(79, 'a');
  EXPECT_EQ(start, EditFile::SafeName(start + "\xF0\x9D\x90\x80" "b"));
  // 79 letters and a separator: the space and the next letter would make 81.
  EXPECT_EQ(start, EditFile::SafeName(start + " b"));
  // A character outside the basic plane counts 2: 40 of them fill the 80 units.
  std::string wide;
  for (int i = 0; i < 41; ++i) wide += "\xF0\x9D\x90\x80";
  EXPECT_EQ(wide.substr(0, 160), EditFile::SafeName(wide));
  // The cut happens before the trimming: a stem cut after a hyphen loses the hyphen.
  EXPECT_EQ(std::string(79, 'a'), EditFile::SafeName(std::string(79, 'a') + "-bc"));
}

// The receipt name appends the extension to the whole path, keeping the .md and any folder part.
TEST(EditFileReceipt, IsThePathFollowedByTheReceiptExtension) {
  EXPECT_EQ("notes.md.talvo-edit", EditFile::Receipt("notes.md"));
  EXPECT_EQ("dir/notes.talvo-edit", EditFile::Receipt("dir/notes"));
}

// ---------------------------------------------------------------------------------------
// Read

// Bytes served a few at a time, counting what was taken; optionally failing after them.
class ScriptedStream final : public EditFile::ByteStream {
 public:
  explicit ScriptedStream(std::string bytes, bool failAtEnd = false)
      : bytes_(std::move(bytes)), failAtEnd_(failAtEnd) {}
  // Serves at most 7 bytes per call, so Read has to loop and join the pieces. After every byte has
  // been served, a stream built with failAtEnd returns its own failure with code 5 instead of
  // another read.
  EditFile::Status Read(char* into, std::size_t size, std::size_t& got) override {
    if (taken_ == bytes_.size() && failAtEnd_) {
      return EditFile::Failure{Kind::InputOutput, "device error", 5};
    }
    // Takes the smallest of what was asked, what is left and the 7-byte cap; once everything has
    // been served, this gives 0 bytes.
    got = std::min({size, bytes_.size() - taken_, std::size_t{7}});
    std::copy_n(bytes_.data() + taken_, got, into);
    taken_ += got;
    return std::nullopt;
  }
  // Lets a test check how many bytes Read pulled from the stream.
  std::size_t taken() const { return taken_; }

 private:
  std::string bytes_;
  bool failAtEnd_;
  std::size_t taken_ = 0;
};

struct ReadCase {
  std::string name, bytes;
  std::size_t limit;
  std::optional<std::string> text;  // none: fails
  // kind and failure are checked only for failing cases, and an empty failure string skips the
  // message comparison.
  Kind kind = Kind::InputOutput;
  std::string failure{};
};

// The limit applies to the bytes as read, including a byte-order mark, but the returned text loses
// exactly one leading mark. With a limit of 108, a mark plus 105 letters is 108 bytes and passes,
// while a mark plus 106 is 109 and fails. Each malformed UTF-8 form is InvalidArgument.
TEST(EditFileRead, GivesTheTextOrTellsWhyNot) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string limitText = "Edit file exceeds the byte limit.";
  const std::vector<ReadCase> cases = {
      {"empty", "", 108, ""},
      {"exactly the limit", std::string(108, 'x'), 108, std::string(108, 'x')},
      {"one over the limit", std::string(109, 'x'), 108, std::nullopt, Kind::InputOutput, limitText},
      {"mark skipped", bom + "# Titre é", 108, "# Titre é"},
      {"only one mark skipped", bom + bom + "x", 108, bom + "x"},
      {"the mark counts toward the limit", bom + std::string(105, 'x'), 108, std::string(105, 'x')},
      {"the mark pushes it over", bom + std::string(106, 'x'), 108, std::nullopt, Kind::InputOutput, limitText},
      {"lone FF", "a\xFF", 108, std::nullopt, Kind::InvalidArgument},
      {"overlong slash", "\xC0\xAF", 108, std::nullopt, Kind::InvalidArgument},
      {"encoded surrogate", "\xED\xA0\x80", 108, std::nullopt, Kind::InvalidArgument},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 108, std::nullopt, Kind::InvalidArgument},
      {"stray continuation", "a\x80", 108, std::nullopt, Kind::InvalidArgument},
      {"cut short at the end", "ok \xE2\x82", 108, std::nullopt, Kind::InvalidArgument},
      {"largest code point", "\xF4\x8F\xBF\xBF", 108, "\xF4\x8F\xBF\xBF"},
  };
  for (const ReadCase& c : cases) {
    ScriptedStream stream(c.bytes);
    // Prefilled so that failing cases can show that Read assigns the output only on success.
    std::string text = "untouched";
    const EditFile::Status failed = EditFile::Read(stream, c.limit, text);
    if (c.text) {
      EXPECT_FALSE(failed) << c.name << ": " << failed->text;
      EXPECT_EQ(*c.text, text) << c.name;
    } else {
      ASSERT_TRUE(failed) << c.name;
      EXPECT_EQ(c.kind, failed->kind) << c.name;
      if (!c.failure.empty()) {
        EXPECT_EQ(c.failure, failed->text) << c.name;
      }
      EXPECT_EQ("untouched", text) << c.name;
    }
  }
}

// Read stops pulling once it holds limit + 1 bytes, which is enough to know the input is too long,
// instead of draining all 5,000,000.
TEST(EditFileRead, TakesAtMostOneByteMoreThanTheLimit) {
  ScriptedStream huge(std::string(5'000'000, 'x'));
  std::string text;
  ASSERT_TRUE(EditFile::Read(huge, EditFile::MarkdownLimit, text));
  EXPECT_EQ(EditFile::MarkdownLimit + 1, huge.taken());

  // A Markdown file of the limit plus a leading mark is one byte too many.
  ScriptedStream marked("\xEF\xBB\xBF" + std::string(EditFile::MarkdownLimit - 2, 'x'));
  // Three mark bytes plus MarkdownLimit - 2 letters make MarkdownLimit + 1 bytes, so a status
  // comes back even though the text without the mark would fit.
  EXPECT_TRUE(EditFile::Read(marked, EditFile::MarkdownLimit, text));
}

// The failure the stream returns reaches the caller with its own text and code, not replaced by a
// message from Read.
TEST(EditFileRead, PassesTheStreamsOwnFailureOn) {
  ScriptedStream failing("abc", true);
  std::string text;
  const EditFile::Status failed = EditFile::Read(failing, 108, text);
  ASSERT_TRUE(failed);
  EXPECT_EQ("device error", failed->text);
  EXPECT_EQ(5u, failed->code);
}

// ---------------------------------------------------------------------------------------
// Export and ExportNamed in a temporary folder

class EditFileExport : public ::testing::Test {
 protected:
  // A random number in the folder name keeps concurrent or leftover runs from sharing a folder.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("talvo-edit-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  // Clearing AfterNameTest stops a later test from calling a lambda that holds this test's
  // captures. Full permissions are restored before remove_all so it can enter a folder a test made
  // read-only. Errors are ignored so cleanup cannot fail the test.
  void TearDown() override {
    EditFile::AfterNameTest = nullptr;
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::all, ignored);
    fs::remove_all(folder_, ignored);
  }

  // The absolute UTF-8 path that Export receives and that written is compared against.
  std::string At(const std::string& name) const { return Utf8(folder_ / Path(name)); }

  /// The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Exports under a title into the fixture folder, with ExportNamed reporting the path it chose in
  // written.
  EditFile::Status Named(std::string_view title, std::string& written,
                         std::string_view markdown = "# Fractions\n") const {
    return EditFile::ExportNamed(Utf8(folder_), title, markdown, kBase, written);
  }

  fs::path folder_;
};

// Export writes the Markdown byte for byte, with no line-end conversion and no added final
// newline, and writes the base into the receipt beside it. A Markdown of exactly MarkdownLimit
// bytes is still accepted.
TEST_F(EditFileExport, WritesTheReceiptAndTheMarkdownBytesExactly) {
  const std::string markdown = "\nfirst line é\r\nno line end at the end";
  ASSERT_FALSE(EditFile::Export(At("Fractions.md"), markdown, kBase));
  EXPECT_EQ(markdown, ReadFile(folder_ / "Fractions.md"));
  EXPECT_EQ(kBase, ReadFile(folder_ / "Fractions.md.talvo-edit"));

  const std::string largest(EditFile::MarkdownLimit, 'm');
  ASSERT_FALSE(EditFile::Export(At("big.md"), largest, kBase));
  EXPECT_EQ(EditFile::MarkdownLimit, fs::file_size(folder_ / "big.md"));
}

#ifndef _WIN32
TEST_F(EditFileExport, NewFilesGetTheUsualPermissions) {
  // The old mask is restored before any assertion, so an early return cannot leave the process
  // with a changed umask.
  const mode_t mask = ::umask(022);
  const EditFile::Status failed = EditFile::Export(At("perm.md"), "x", kBase);
  ::umask(mask);
  ASSERT_FALSE(failed);
  struct stat info {};
  ASSERT_EQ(0, ::stat(At("perm.md").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
  ASSERT_EQ(0, ::stat(At("perm.md.talvo-edit").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
}
#endif

// Every case fails before any file appears. Wrong sizes give InputOutput with one shared message,
// and invalid UTF-8 in either argument gives InvalidArgument.
TEST_F(EditFileExport, RefusesWrongSizesAndTextBeforeTouchingAnything) {
  struct Case {
    std::string name, markdown, base;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"base of 107", "x", std::string(107, 'b'), Kind::InputOutput},
      {"base of 109", "x", std::string(109, 'b'), Kind::InputOutput},
      {"Markdown one byte over", std::string(EditFile::MarkdownLimit + 1, 'm'), kBase, Kind::InputOutput},
      {"Markdown not UTF-8", "a\xFF", kBase, Kind::InvalidArgument},
      {"base not UTF-8", "x", std::string(107, 'b') + "\xFF", Kind::InvalidArgument},
  };
  for (const Case& c : cases) {
    const EditFile::Status failed = EditFile::Export(At("page.md"), c.markdown, c.base);
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(c.kind, failed->kind) << c.name;
    if (c.kind == Kind::InputOutput) {
      EXPECT_EQ("Invalid Markdown export.", failed->text) << c.name;
    }
    EXPECT_TRUE(Names().empty()) << c.name;
  }
}

// The receipt is only created when absent, and the edit file is only created when absent. An
// existing receipt stops everything. An existing edit file fails after the new receipt was made,
// and that receipt is removed again. A folder in the edit file's place fails in the same way.
TEST_F(EditFileExport, NeverWritesOverAnExistingReceiptOrEditFile) {
  // A receipt that exists: nothing is created and nothing changes.
  WriteFile(folder_ / "a.md.talvo-edit", "old receipt");
  WriteFile(folder_ / "a.md", "old text");
  EditFile::Status failed = EditFile::Export(At("a.md"), "new", kBase);
  ASSERT_TRUE(failed);
  EXPECT_EQ(Kind::InputOutput, failed->kind);
  EXPECT_TRUE(failed->AlreadyExists());
  EXPECT_EQ("old receipt", ReadFile(folder_ / "a.md.talvo-edit"));
  EXPECT_EQ("old text", ReadFile(folder_ / "a.md"));

  // An edit file that exists without its receipt: the receipt made first is removed again.
  WriteFile(folder_ / "b.md", "old text");
  failed = EditFile::Export(At("b.md"), "new", kBase);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->AlreadyExists());
  EXPECT_EQ("old text", ReadFile(folder_ / "b.md"));
  EXPECT_FALSE(fs::exists(folder_ / "b.md.talvo-edit"));

  // A folder at the edit file's name.
  fs::create_directory(folder_ / "c.md");
  EXPECT_TRUE(EditFile::Export(At("c.md"), "new", kBase));
  EXPECT_FALSE(fs::exists(folder_ / "c.md.talvo-edit"));
  EXPECT_TRUE(fs::is_directory(folder_ / "c.md"));

  // The listing shows that no stray receipt was left for b.md or c.md.
  EXPECT_EQ((std::vector<std::string>{"a.md", "a.md.talvo-edit", "b.md", "c.md"}), Names());
}

TEST_F(EditFileExport, AFolderThatDoesNotExistIsAnInputOutputFailure) {
  // A missing parent folder is an InputOutput failure that AlreadyExists does not report.
  const EditFile::Status failed = EditFile::Export(At("missing/page.md"), "x", kBase);
  ASSERT_TRUE(failed);
  EXPECT_EQ(Kind::InputOutput, failed->kind);
  EXPECT_FALSE(failed->AlreadyExists());
}

#ifndef _WIN32
// The edit file is created, then its write fails half-way (past the file size limit).
TEST_F(EditFileExport, AFailedWriteRemovesTheHalfWrittenEditFileAndItsReceipt) {
  // The soft file-size limit drops to 4096 bytes, so writing 100000 bytes fails part-way. SIGXFSZ
  // is ignored so the overrun becomes a write error instead of ending the process. Both are
  // restored before the assertions.
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  const EditFile::Status failed = EditFile::Export(At("big.md"), std::string(100000, 'm'), kBase);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(failed);
  EXPECT_EQ(Kind::InputOutput, failed->kind);
  // Neither the partly written edit file nor its receipt remains.
  EXPECT_TRUE(Names().empty());
}
#endif

// Candidates are the stem with .md, then the stem with " - 2", " - 3" and so on. A name counts as
// taken when its edit file or its receipt exists, as a file or as a folder. Taken through Taken -
// 4 are each blocked in one of those four ways, so 5 is chosen, and the blocking entries are left
// as they were.
TEST_F(EditFileExport, NamedExportTakesTheFirstFreeName) {
  std::string written;
  ASSERT_FALSE(Named("Fractions: part 1/2", written));
  EXPECT_EQ(At("Fractions part 1 2.md"), written);
  EXPECT_EQ("# Fractions\n", ReadFile(folder_ / "Fractions part 1 2.md"));

  // A file at the name, a folder at the name, a receipt file or folder without its edit file.
  WriteFile(folder_ / "Taken.md", "mine");
  fs::create_directory(folder_ / "Taken - 2.md");
  WriteFile(folder_ / "Taken - 3.md.talvo-edit", "other receipt");
  fs::create_directory(folder_ / "Taken - 4.md.talvo-edit");
  ASSERT_FALSE(Named("Taken", written));
  EXPECT_EQ(At("Taken - 5.md"), written);
  EXPECT_EQ("mine", ReadFile(folder_ / "Taken.md"));
  EXPECT_EQ("other receipt", ReadFile(folder_ / "Taken - 3.md.talvo-edit"));
  EXPECT_FALSE(fs::exists(folder_ / "Taken - 3.md"));
  EXPECT_FALSE(fs::exists(folder_ / "Taken - 4.md"));
}

// The hook runs after a candidate tested free and before its files are created. Here it takes the
// first name's edit file and then the second name's receipt in that gap. ExportNamed treats each
// as taken, leaves the other program's files alone, and succeeds on the third name.
TEST_F(EditFileExport, ANameTakenBetweenTheTestAndTheCreateIsLeftAloneAndTheNextTried) {
  std::vector<std::string> tested;
  EditFile::AfterNameTest = [&](const std::string& candidate) {
    tested.push_back(candidate);
    if (tested.size() == 1) WriteFile(Path(candidate), "another program");
    if (tested.size() == 2) WriteFile(Path(EditFile::Receipt(candidate)), "another receipt");
  };
  std::string written;
  ASSERT_FALSE(Named("Race", written));
  EXPECT_EQ((std::vector<std::string>{At("Race.md"), At("Race - 2.md"), At("Race - 3.md")}), tested);
  EXPECT_EQ(At("Race - 3.md"), written);
  EXPECT_EQ("another program", ReadFile(folder_ / "Race.md"));
  EXPECT_EQ("another receipt", ReadFile(folder_ / "Race - 2.md.talvo-edit"));
  EXPECT_EQ((std::vector<std::string>{"Race - 2.md.talvo-edit", "Race - 3.md", "Race - 3.md.talvo-edit", "Race.md"}),
            Names());
}

// Full.md plus Full - 2 through Full - 100 make 100 names, all taken, so ExportNamed gives up with
// its own message, writes nothing and leaves written empty.
TEST_F(EditFileExport, AllHundredNamesTaken) {
  WriteFile(folder_ / "Full.md", "");
  for (int n = 2; n <= 100; ++n) WriteFile(folder_ / ("Full - " + std::to_string(n) + ".md"), "");
  std::string written;
  const EditFile::Status failed = Named("Full", written);
  ASSERT_TRUE(failed);
  EXPECT_EQ(Kind::InputOutput, failed->kind);
  EXPECT_EQ("No free file name for this page.", failed->text);
  EXPECT_EQ(100u, Names().size());
  EXPECT_TRUE(written.empty());
}

// A failure other than an existing name ends the search at once, so the message is not the
// no-free-name one.
TEST_F(EditFileExport, AnotherFailureStopsAtTheFirstName) {
  std::string written;
  const EditFile::Status failed =
      EditFile::ExportNamed(At("no such folder"), "Page", "x", kBase, written);
  ASSERT_TRUE(failed);
  EXPECT_NE("No free file name for this page.", failed->text);
  EXPECT_TRUE(Names().empty());
}

#ifndef _WIN32
// Root passes every permission check; a file-system user id other than 0 drops that for this
// thread only, so the folder's own permissions apply.
class AsAnotherUser {
 public:
  // setfsuid returns the previous id, so the second call returns 65534 only if the first one took
  // effect; that is how the switch is detected.
  AsAnotherUser() {
    ::setfsuid(65534);
    active_ = ::setfsuid(65534) == 65534;
  }
  // Puts the file-system user id back to 0 for this thread.
  ~AsAnotherUser() { ::setfsuid(0); }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// With the folder at 0555 and a non-root file-system id, creating the first candidate fails as
// AccessDenied, and the hook shows that only one name was tried. The test is skipped when running
// as root without a way to drop the id, because root would pass the permission check.
TEST_F(EditFileExport, ADeniedFolderIsADeniedAccessAndStopsAtTheFirstName) {
  ::chmod(folder_.c_str(), 0555);
  std::string written;
  std::vector<std::string> tested;
  EditFile::AfterNameTest = [&](const std::string& candidate) { tested.push_back(candidate); };
  EditFile::Status failed;
  {
    // Only the export runs under the other id; leaving the scope restores id 0 before the checks
    // and cleanup.
    const AsAnotherUser user;
    if (::geteuid() == 0 && !user.active()) GTEST_SKIP() << "cannot change the file-system user id";
    failed = Named("Locked", written);
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(Kind::AccessDenied, failed->kind);
  EXPECT_EQ(std::vector<std::string>{At("Locked.md")}, tested);
  EXPECT_TRUE(Names().empty());
}
#endif

}  // namespace
}  // namespace TalvoCli
