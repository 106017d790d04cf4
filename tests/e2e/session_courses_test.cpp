// The interactive session of the native build at a terminal, signed in to the fake service:
// the saved place restored at the start, the prompt following cd, navigation lines with and
// without "/", and a service error that ends only its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "child.h"
#include "course_data.h"
#include "fake_service.h"
#include "pty_child.h"

namespace TalvoE2e {
namespace {

namespace fs = std::filesystem;

// Each test gets its own XDG_DATA_HOME under the temp folder, a fake service on the port of
// TALVO_SERVICE_ORIGIN serving the seed courses, and a login file in the program's data folder, so
// the session starts signed in.
class SignedInSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps concurrent runs from sharing a folder.
    dataHome_ = fs::temp_directory_path() / ("talvo-session-" + std::to_string(std::random_device{}()));
    fs::create_directories(Folder());
    fake_ = std::make_unique<TalvoFake::FakeService>(
        TalvoFake::FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
    courses_ = std::make_unique<TalvoFake::CourseRoutes>(*fake_, TalvoFake::SeedCourses());
    std::ofstream(Folder() / "terminal.login", std::ios::binary) << fake_->IssueLogin();
    // Narrows the login file to owner read and write, as for a credential.
    fs::permissions(Folder() / "terminal.login", fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    // The course routes are destroyed before the service they were built on.
    courses_.reset();
    fake_.reset();
    std::error_code ignored;
    fs::remove_all(dataHome_, ignored);
  }

  fs::path Folder() const { return dataHome_ / "Ostrelle Talvo"; }

  std::unique_ptr<PtyChild> Start() {
    // TALVO_EXE goes straight to execve, so it must be a path; NO_COLOR keeps colour codes out of
    // the text that Expect matches.
    return std::make_unique<PtyChild>(
        std::vector<std::string>{TALVO_EXE},
        ChildEnvironment({{"XDG_DATA_HOME", dataHome_.string()}, {"NO_COLOR", "1"}}));
  }

  fs::path dataHome_;
  std::unique_ptr<TalvoFake::FakeService> fake_;
  std::unique_ptr<TalvoFake::CourseRoutes> courses_;
};

TEST_F(SignedInSession, StartsAtTheSavedPlaceAndWalksTheTree) {
  // With language null the greeting is in English, and the prompt shows the saved location.
  const std::string settings = R"({"language":null,"location":"/courses/Algèbre 1"})";
  std::ofstream(Folder() / "terminal.json", std::ios::binary) << settings;
  auto talvo = Start();
  ASSERT_TRUE(talvo->Expect("Talvo terminal " + std::string(TALVO_EXPECTED_VERSION) +
                            ". Type /help, or ask Talvo anything. exit to quit.\n"
                            "talvo:/courses/Algèbre 1> "))
      << talvo->Shown();

  talvo->Type("/ls\n");
  // Each Expect continues after the previous match, so these checks also fix the order of the
  // output.
  ASSERT_TRUE(talvo->Expect("Unité 1 — Nombres/\n")) << talvo->Shown();
  ASSERT_TRUE(talvo->Expect("talvo:/courses/Algèbre 1> ")) << talvo->Shown();

  talvo->Type("cd ..\n");
  ASSERT_TRUE(talvo->Expect("talvo:/courses> ")) << talvo->Shown();

  talvo->Type("cd nowhere\n");
  // A failed cd prints the error and leaves the place as it was.
  ASSERT_TRUE(talvo->Expect("No such place: nowhere\ntalvo:/courses> ")) << talvo->Shown();

  talvo->Type("pwd\n");
  ASSERT_TRUE(talvo->Expect("/courses\ntalvo:/courses> ")) << talvo->Shown();

  talvo->Type("exit\n");
  EXPECT_EQ(0, talvo->Wait());
  // A cd at the prompt moves the place for this session only.
  std::ifstream saved(Folder() / "terminal.json", std::ios::binary);
  // The settings file must still hold the exact bytes written before the start.
  EXPECT_EQ(settings, std::string(std::istreambuf_iterator<char>(saved), {}));
}

TEST_F(SignedInSession, ASavedPlaceThatIsGoneLeavesTheSessionAtTheRoot) {
  // With language "fr" the greeting is in French, and a location that does not exist sends the
  // prompt to the root.
  std::ofstream(Folder() / "terminal.json", std::ios::binary)
      << R"({"language":"fr","location":"/courses/Disparu"})";
  auto talvo = Start();
  ASSERT_TRUE(talvo->Expect("Terminal Talvo " + std::string(TALVO_EXPECTED_VERSION) +
                            ". Tapez /help, ou demandez n'importe quoi à Talvo. exit pour quitter.\n"
                            "talvo:/> "))
      << talvo->Shown();
  // "quit" ends the session with code 0, like "exit".
  talvo->Type("quit\n");
  EXPECT_EQ(0, talvo->Wait());
}

}  // namespace
}  // namespace TalvoE2e
