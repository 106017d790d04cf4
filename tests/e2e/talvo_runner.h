#pragma once
// The two builds of talvo as the user starts them: natively, and talvo.exe under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"

namespace TalvoE2e {

enum class Build { Native, Windows };

inline std::string BuildName(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::Native ? "Native" : "Windows";
}

class TalvoTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (GetParam() == Build::Windows) {
      if (std::string(TALVO_WINDOWS_EXE).empty()) GTEST_SKIP() << "no Windows build given (TALVO_WINDOWS_EXE)";
      if (std::getenv("WINEPREFIX") == nullptr) GTEST_SKIP() << "no Wine prefix booted (WINEPREFIX)";
    }
  }

  /// Runs talvo with the words; `input` goes to its standard input.
  Outcome Talvo(const std::vector<std::string>& words, const std::string& input = {}) {
    std::vector<std::string> argv;
    if (GetParam() == Build::Windows) {
      argv = {TALVO_WINE, TALVO_WINDOWS_EXE};
    } else {
      argv = {TALVO_EXE};
    }
    argv.insert(argv.end(), words.begin(), words.end());
    return TalvoE2e::Run(argv, input);
  }

  /// One printed line with the line end of the build under test.
  std::string Line(const std::string& text) const {
    return text + (GetParam() == Build::Windows ? "\r\n" : "\n");
  }
};

}  // namespace TalvoE2e
