#pragma once
// A fixture for tests of either build signed in to the fake service with its seed courses:
// a data folder of the test's own (natively), the login stored before each test and the Wine
// prefix's login and settings forgotten around it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "course_data.h"
#include "fake_service.h"
#include "talvo_runner.h"

namespace TalvoE2e {

class SignedInTest : public TalvoTest {
 protected:
  void SetUp() override {
    TalvoTest::SetUp();
    if (IsSkipped()) return;
    std::string folder = (std::filesystem::temp_directory_path() / "talvo-e2e-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(folder.data()));
    temp_ = folder;
    fake_ = std::make_unique<TalvoFake::FakeService>(
        TalvoFake::FakeService::Options{"127.0.0.1", TalvoFake::PortOf(TALVO_SERVICE_ORIGIN), {}, {}});
    courses_ = std::make_unique<TalvoFake::CourseRoutes>(*fake_, TalvoFake::SeedCourses());
    // The Windows store and settings belong to the Wine prefix that the whole run shares.
    if (GetParam() == Build::Windows) ForgetWindowsState();
    const std::string login = fake_->IssueLogin();
    token_ = nlohmann::json::parse(login)["access_token"];
    const Outcome saved = Probe("api", {"save", login});
    ASSERT_EQ(Line("saved"), saved.out) << saved.err;
    fake_->Clear();
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (GetParam() == Build::Windows) ForgetWindowsState();
    courses_.reset();
    fake_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
  }

  /// talvo with the words; natively its data folder is the test's own. Standard input is a
  /// pipe holding `input`.
  Outcome Run(const std::vector<std::string>& words, const std::string& input = {},
              Environment environment = {}) const {
    environment.emplace_back("XDG_DATA_HOME", temp_.string());
    return TalvoE2e::Run(TalvoArgv(words), input, std::chrono::seconds(120), environment);
  }

  Outcome Probe(const std::string& name, const std::vector<std::string>& words) const {
    return TalvoE2e::Run(ProbeArgv(name, words), {}, std::chrono::seconds(120),
                         {{"XDG_DATA_HOME", temp_.string()}});
  }

  std::string Lines(std::initializer_list<std::string> lines) const {
    std::string text;
    for (const std::string& line : lines) text += Line(line);
    return text;
  }

  static void Expect(const Outcome& got, int code, const std::string& out, const std::string& err) {
    EXPECT_EQ(code, got.code) << got.out << got.err;
    EXPECT_EQ(out, got.out);
    EXPECT_EQ(err, got.err);
  }

  // The stored login and the settings file (with its saved location) of the Wine prefix.
  void ForgetWindowsState() {
    Probe("api", {"delete"});
    const Outcome folder = Probe("keyring", {"data-folder"});
    std::string path = folder.out.substr(0, folder.out.find('\r'));
    ASSERT_TRUE(path.starts_with("C:\\")) << folder.out << folder.err;
    path = std::string(std::getenv("WINEPREFIX")) + "/drive_c/" + path.substr(3);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path) / "terminal.json", ignored);
  }

  std::filesystem::path temp_;
  std::unique_ptr<TalvoFake::FakeService> fake_;
  std::unique_ptr<TalvoFake::CourseRoutes> courses_;
  std::string token_;  // the stored login's access token
};

}  // namespace TalvoE2e
