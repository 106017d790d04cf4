// The user PATH rules: which entries name the same folder, adding and removing the install's
// folder, and storing the value (against an in-memory registry, and the real one on Windows).
#include "install/user_path_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fake_registry.h"
#include "platform/registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace Talvo {
namespace {

using TalvoCli::Testing::FakeRegistry;
using TalvoCli::Testing::FakeValue;

// SameDir should match only on letter case (ASCII or not), outer spaces and trailing backslashes.
// Slashes, environment variables, quotes and dot segments all count as different folders.
TEST(UserPathRule, SameDirIgnoresCaseOuterSpaceAndTrailingBackslashesOnly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Tools\\bin", "c:\\tools\\BIN", true},
      {"C:\\Tools\\bin\\", "C:\\Tools\\bin", true},
      {"C:\\Tools\\bin\\\\", "C:\\Tools\\bin", true},
      {"  C:\\Tools\\bin\\ ", "C:\\Tools\\bin", true},
      {"C:\\\xc3\x89t\xc3\xa9", "c:\\\xc3\xa9T\xc3\x89", true},  // beyond ASCII too
      {"C:\\Tools\\bin \\", "C:\\Tools\\bin", false},  // the space before the backslash stays
      {"C:/Tools/bin", "C:\\Tools\\bin", false},
      {"%LOCALAPPDATA%\\bin", "C:\\Users\\me\\AppData\\Local\\bin", false},
      {"\"C:\\Tools\\bin\"", "C:\\Tools\\bin", false},
      {"C:\\Tools\\.\\bin", "C:\\Tools\\bin", false},
  };
  for (const auto& c : cases) {
    // Each pair is checked in both orders, so the rule must be symmetric; the streamed text names
    // the failing pair.
    EXPECT_EQ(c.same, UserPathRule::SameDir(c.a, c.b)) << c.a << " | " << c.b;
    EXPECT_EQ(c.same, UserPathRule::SameDir(c.b, c.a)) << c.b << " | " << c.a;
  }
}

// PathWith drops empty pieces and appends the folder after a single ';' when no piece matches it
// under SameDir. When a piece already matches, that piece is kept as written and nothing is added.
// For example, "a;;b;" becomes "a;b;" plus the folder, while a path already holding "...\\BIN;a;"
// comes back as "...\\BIN;a".
TEST(UserPathRule, PathWithAddsTheFolderOnceAtTheEnd) {
  const std::string bin = "C:\\Users\\me\\AppData\\Local\\Programs\\Ostrelle Talvo\\bin";
  const struct {
    std::optional<std::string> path;
    std::string result;
  } cases[] = {
      {std::nullopt, bin},
      {"", bin},
      {"a;;b;", "a;b;" + bin},
      {";;", bin},
      {"a; ;b", "a; ;b;" + bin},  // a piece of spaces is not empty
      {"%X%\\y;a", "%X%\\y;a;" + bin},
      {"C:\\USERS\\ME\\AppData\\Local\\Programs\\Ostrelle Talvo\\BIN;a;", "C:\\USERS\\ME\\AppData\\Local\\Programs\\Ostrelle Talvo\\BIN;a"},
      {"a;;" + bin + "\\;b", "a;" + bin + "\\;b"},
  };
  // value_or("(none)") labels the nullopt case in failure output.
  for (const auto& c : cases) EXPECT_EQ(c.result, UserPathRule::PathWith(c.path, bin)) << c.path.value_or("(none)");
}

// Every piece that SameDir matches is removed, whether it differs by case, spaces or extra
// backslashes, and empty pieces go too. "C:/P/bin" stays because SameDir treats forward slashes as
// a different folder.
TEST(UserPathRule, PathWithoutDropsEveryFormOfTheFolder) {
  const std::string bin = "C:\\P\\bin";
  const struct {
    std::optional<std::string> path;
    std::string result;
  } cases[] = {
      {std::nullopt, ""},
      {bin, ""},
      {"a;c:\\p\\BIN\\;b; C:\\P\\bin ;;" + bin + "\\\\", "a;b"},
      {"a;C:/P/bin;b", "a;C:/P/bin;b"},
      {";a;;b;", "a;b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, UserPathRule::PathWithout(c.path, bin)) << c.path.value_or("(none)");
}

// Fixture over an in-memory registry that counts announcements instead of sending them. Because
// TearDown checks the open-key count, every test also proves each key it opened was closed.
class UserPathStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The announcer is swapped for a counter so tests can see how often a change is announced.
    UserPathRule::SetAnnouncer([this] { ++announced_; });
  }
  void TearDown() override {
    // The empty announcer is restored so later tests do not call into a fixture that is gone.
    UserPathRule::SetAnnouncer({});
    EXPECT_EQ(0, hive_.open) << "a key was left open";
  }
  // The stored Environment\Path value, or null when the key or value is absent.
  const FakeValue* Path() { return hive_.Value("Environment", "Path"); }

  FakeRegistry hive_;
  int announced_ = 0;
};

// A missing key, a missing value and a value of a non-text kind all read as nullopt. Both text
// kinds come back unexpanded, and reading records no change.
TEST_F(UserPathStore, ReadsNothingWithoutKeyOrStringValue) {
  EXPECT_EQ(std::nullopt, UserPathRule::UserPath(hive_));
  hive_.Put("Environment", "Other", {FakeValue::Text, "x"});
  EXPECT_EQ(std::nullopt, UserPathRule::UserPath(hive_));
  hive_.Put("Environment", "Path", {FakeValue::Number, {}, 7});
  EXPECT_EQ(std::nullopt, UserPathRule::UserPath(hive_));
  hive_.Put("Environment", "Path", {FakeValue::Text, "a;b"});
  EXPECT_EQ("a;b", UserPathRule::UserPath(hive_));
  hive_.Put("Environment", "Path", {FakeValue::ExpandText, "%A%;b"});
  EXPECT_EQ("%A%;b", UserPathRule::UserPath(hive_));
  EXPECT_TRUE(hive_.changes.empty());
}

// A fresh write stores the expandable text kind even though the text holds no variable to expand
// yet, and announces exactly once.
TEST_F(UserPathStore, WritesAnExpandableStringAndAnnouncesIt) {
  UserPathRule::SetUserPath(hive_, "%LOCALAPPDATA%\\bin");
  ASSERT_NE(nullptr, Path());
  EXPECT_EQ((FakeValue{FakeValue::ExpandText, "%LOCALAPPDATA%\\bin"}), *Path());
  EXPECT_EQ(1, announced_);
}

// SetUserPath compares before writing, so identical text leaves even the kind alone. After the
// keys are cleared, the Environment key is rebuilt holding only Other. With no Path value, nullopt
// and "" then both mean no change, and the fake logs no create, set or delete.
TEST_F(UserPathStore, UnchangedTextWritesAndAnnouncesNothing) {
  hive_.Put("Environment", "Path", {FakeValue::Text, "a;b"});
  UserPathRule::SetUserPath(hive_, "a;b");
  EXPECT_EQ(FakeValue::Text, Path()->kind);  // not even rewritten as expandable
  hive_.Keys().clear();
  hive_.Put("Environment", "Other", {FakeValue::Text, "x"});
  UserPathRule::SetUserPath(hive_, std::nullopt);
  UserPathRule::SetUserPath(hive_, "");
  EXPECT_TRUE(hive_.changes.empty());
  EXPECT_EQ(0, announced_);
}

// The comparison is exact, so a change in case alone is still written and announced.
TEST_F(UserPathStore, CaseOnlyChangeIsWritten) {
  hive_.Put("Environment", "Path", {FakeValue::ExpandText, "a;B"});
  UserPathRule::SetUserPath(hive_, "a;b");
  EXPECT_EQ("a;b", Path()->text);
  EXPECT_EQ(1, announced_);
}

// Both "" and nullopt delete the value, announcing each time, hence two.
TEST_F(UserPathStore, EmptyOrNoneDeletesTheValue) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    hive_.Put("Environment", "Path", {FakeValue::ExpandText, "a"});
    UserPathRule::SetUserPath(hive_, value);
    EXPECT_EQ(nullptr, Path());
  }
  EXPECT_EQ(2, announced_);
}

// A value of another kind reads as no path. Setting "" therefore changes nothing and leaves the
// number in place, while setting "a" replaces it with expandable text.
TEST_F(UserPathStore, ValueOfAnotherKindCountsAsNoPath) {
  hive_.Put("Environment", "Path", {FakeValue::Number, {}, 5});
  UserPathRule::SetUserPath(hive_, "");
  EXPECT_EQ(FakeValue::Number, Path()->kind);
  EXPECT_TRUE(hive_.changes.empty());
  UserPathRule::SetUserPath(hive_, "a");
  EXPECT_EQ((FakeValue{FakeValue::ExpandText, "a"}), *Path());
}

// The change log shows the missing key being created before the value is set.
TEST_F(UserPathStore, MissingKeyIsCreated) {
  UserPathRule::SetUserPath(hive_, "a");
  EXPECT_EQ((std::vector<std::string>{"create Environment", "set environment\\Path"}), hive_.changes);
}

// Announcements happen only for the root named exactly as the current user's hive, so a write
// under another user's root is stored but not announced.
TEST_F(UserPathStore, OtherRootsAreNotAnnounced) {
  FakeRegistry other("HKEY_USERS\\S-1-5-21-1");
  UserPathRule::SetUserPath(other, "a");
  EXPECT_EQ("a", other.Value("Environment", "Path")->text);
  EXPECT_EQ(0, announced_);
  FakeRegistry lower("hkey_current_user");  // the name is compared exactly
  UserPathRule::SetUserPath(lower, "a");
  EXPECT_EQ(0, announced_);
}

// failOn makes the fake fail at the named step. For every step, the error must surface as
// std::system_error, no key may stay open and the old text must survive. "delete" is only reached
// by asking for an empty path.
TEST_F(UserPathStore, FailuresPassOnWithTheKeyClosed) {
  for (const char* step : {"create", "read", "set", "delete"}) {
    hive_.Put("Environment", "Path", {FakeValue::Text, "old"});
    hive_.failOn = step;
    EXPECT_THROW(UserPathRule::SetUserPath(hive_, std::string(step) == "delete" ? "" : "new"), std::system_error)
        << step;
    EXPECT_EQ(0, hive_.open) << step;
    EXPECT_EQ("old", Path()->text) << step;
  }
  hive_.failOn = "open";
  // An open failure while reading also throws rather than reading as no path.
  EXPECT_THROW(UserPathRule::UserPath(hive_), std::system_error);
  EXPECT_EQ(0, announced_);
}

// The real registry: a private key of the current user's hive stands in for the hive, so the
// user's own PATH is never touched (and nothing is announced: it is not the hive's name).
class RegistryPath : public ::testing::Test {
 protected:
  // The random suffix keeps runs from sharing, or deleting, each other's keys.
  void SetUp() override {
    subkey_ = "Software\\Ostrelle\\TalvoTests\\" + std::to_string(std::random_device{}());
    root_ = TalvoCli::Platform::CurrentUserKeyAsRoot(subkey_, "test root");
#ifndef _WIN32
    // Off Windows no root can be made; the skip in SetUp also skips each test body, including the
    // one without its own #ifdef.
    ASSERT_EQ(nullptr, root_);
    GTEST_SKIP() << "no registry on this platform";
#endif
  }
  void TearDown() override {
    // The root's handle is released before its tree is deleted. Off Windows CurrentUserHive is
    // null, so nothing is deleted.
    root_.reset();
    if (auto hive = TalvoCli::Platform::CurrentUserHive()) hive->DeleteTree(subkey_);
  }

#ifdef _WIN32
  // The stored kind and bytes, read around the code under test.
  DWORD Kind() {
    const std::wstring key(subkey_.begin(), subkey_.end());
    DWORD kind = 0;
    // RRF_NOEXPAND stops expandable strings being expanded, and null data pointers ask for the
    // kind alone. Any failure maps to REG_NONE, which the tests read as "no value".
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, (key + L"\\Environment").c_str(), L"Path",
                                          RRF_RT_ANY | RRF_NOEXPAND, &kind, nullptr, nullptr);
    return status == ERROR_SUCCESS ? kind : REG_NONE;
  }
  // The stored units, bypassing the conversion under test.
  std::u16string Raw() {
    const std::wstring key(subkey_.begin(), subkey_.end());
    std::vector<wchar_t> data(1024);
    // bytes goes in as the buffer size in bytes (2048) and comes back as the size written.
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, (key + L"\\Environment").c_str(), L"Path",
                                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, data.data(),
                                          &bytes);
    if (status != ERROR_SUCCESS) return u"<none>";
    // The length is capped at the bytes returned, in units, and stops at the first NUL, so the
    // terminator is not included. wchar_t is 16 bits on Windows, which makes the char16_t view
    // valid.
    return std::u16string(reinterpret_cast<const char16_t*>(data.data()), wcsnlen(data.data(), bytes / sizeof(wchar_t)));
  }
  // Writes units straight to the registry, lone surrogates included, so the test can store text
  // the code under test could not produce itself.
  void SetRaw(const std::u16string& text) {
    const std::wstring key(subkey_.begin(), subkey_.end());
    // An element-by-element copy, so surrogate units pass through unchanged.
    const std::wstring data(text.begin(), text.end());
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\Environment").c_str(), L"Path",
                                               REG_EXPAND_SZ, data.c_str(),
                                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
  }
#endif

  std::string subkey_;
  std::unique_ptr<TalvoCli::Platform::RegistryRoot> root_;
};

// Against the real registry: a non-ASCII entry round-trips, the stored kind is checked directly,
// an unchanged write keeps a plain string, deleting leaves the key, and a number value reads as no
// path.
TEST_F(RegistryPath, StoredUnexpandedAsExpandableStringAndDeletedWhenEmpty) {
#ifdef _WIN32
  EXPECT_EQ(std::nullopt, UserPathRule::UserPath(*root_));
  const std::string path = "%LOCALAPPDATA%\\Programs\\Ostrelle Talvo\\bin;C:\\\xc3\x89t\xc3\xa9";
  UserPathRule::SetUserPath(*root_, path);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), Kind());
  EXPECT_EQ(path, UserPathRule::UserPath(*root_));

  // The same text again writes nothing: a plain string stays a plain string.
  root_->Create("Environment")->SetText("Path", path);
  UserPathRule::SetUserPath(*root_, path);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), Kind());

  UserPathRule::SetUserPath(*root_, "");
  EXPECT_EQ(static_cast<DWORD>(REG_NONE), Kind());
  // Deleting the value leaves the Environment key in place.
  EXPECT_NE(nullptr, root_->Open("Environment"));
  UserPathRule::SetUserPath(*root_, std::nullopt);  // deleting a missing value is no failure

  // A DWORD in place of the text reads as no path, and the next write replaces it with expandable
  // text.
  root_->Create("Environment")->SetNumber("Path", 3);
  EXPECT_EQ(std::nullopt, UserPathRule::UserPath(*root_));
  UserPathRule::SetUserPath(*root_, "a");
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), Kind());
#endif
}

TEST_F(RegistryPath, EntriesThatAreNotWellFormedUtf16GoBackAsTheyWere) {
#ifdef _WIN32
  // Lone surrogates, high and low, and a real pair beside them.
  const std::u16string before = u"C:\\Tools;C:\\a\xD800" u"b;%USERPROFILE%\\\xDC01;C:\\\xD83D\xDE00";
  const std::string bin = "C:\\Users\\me\\AppData\\Local\\Programs\\Ostrelle Talvo\\bin";
  // Widening bin one char at a time is valid only because bin is ASCII.
  const std::u16string added = before + u";" + std::u16string(bin.begin(), bin.end());
  SetRaw(before);
  // For 304 and 306 to hold, the text read must carry the lone surrogates in a form that writes
  // back to the very same units.
  const std::optional<std::string> read = UserPathRule::UserPath(*root_);
  // Install, its rollback, the install again and the uninstall.
  UserPathRule::SetUserPath(*root_, UserPathRule::PathWith(read, bin));
  EXPECT_TRUE(added == Raw());
  UserPathRule::SetUserPath(*root_, read);
  EXPECT_TRUE(before == Raw());
  UserPathRule::SetUserPath(*root_, UserPathRule::PathWith(UserPathRule::UserPath(*root_), bin));
  UserPathRule::SetUserPath(*root_, UserPathRule::PathWithout(UserPathRule::UserPath(*root_), bin));
  EXPECT_TRUE(before == Raw());
#endif
}

// Also checks the root's number and text accessors. 0xFFFFFFFE keeps the top bit, so the full
// unsigned 32-bit value must survive. Each read of the other kind, or of a missing name, gives
// nullopt.
TEST_F(RegistryPath, DeleteTreeTakesTheKeyWithItsSubkeys) {
  root_->Create("Entry\\Sub")->SetText("V", "x");
  root_->Create("Entry")->SetNumber("N", 0xFFFFFFFE);
  EXPECT_EQ(0xFFFFFFFEu, root_->Open("Entry")->ReadNumber("N"));
  EXPECT_EQ(std::nullopt, root_->Open("Entry")->ReadNumber("Missing"));
  EXPECT_EQ(std::nullopt, root_->Open("Entry\\Sub")->ReadNumber("V"));
  EXPECT_EQ(std::nullopt, root_->Open("Entry")->ReadText("N"));
  ASSERT_NE(nullptr, root_->Open("Entry\\Sub"));
  EXPECT_EQ("x", root_->Open("Entry\\Sub")->ReadText("V"));
  root_->DeleteTree("Entry");
  EXPECT_EQ(nullptr, root_->Open("Entry"));
  root_->DeleteTree("Entry");  // missing: no failure
}

// Off Windows the broadcast is a stub. SendMessageTimeout reports failure and zeroes the result,
// no hive exists, and BroadcastEnvironment returns without error.
TEST(UserPathBroadcast, PosixHasNoWindowsToTell) {
#ifndef _WIN32
  std::uintptr_t result = 1;
  EXPECT_FALSE(UserPathRule::SendMessageTimeout(0xFFFF, 0x1A, 0, u"Environment", 2, 2000, &result));
  EXPECT_EQ(0u, result);
  EXPECT_EQ(nullptr, TalvoCli::Platform::CurrentUserHive());
  UserPathRule::BroadcastEnvironment();
#else
  GTEST_SKIP() << "the Windows broadcast is checked end to end";
#endif
}

}  // namespace
}  // namespace Talvo
