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

  /// The command line that starts talvo of the build under test with the words.
  std::vector<std::string> TalvoArgv(const std::vector<std::string>& words = {}) const {
    return WithWords(GetParam() == Build::Windows ? std::vector<std::string>{TALVO_WINE, TALVO_WINDOWS_EXE}
                                                  : std::vector<std::string>{TALVO_EXE},
                     words);
  }

  /// The same for the probe program talvo_<name>_probe of the build under test.
  std::vector<std::string> ProbeArgv(const std::string& name, const std::vector<std::string>& words) const {
    const std::string program = "/talvo_" + name + "_probe";
    return WithWords(GetParam() == Build::Windows
                         ? std::vector<std::string>{TALVO_WINE, TALVO_WINDOWS_PROBE_DIR + program + ".exe"}
                         : std::vector<std::string>{TALVO_PROBE_DIR + program},
                     words);
  }

  /// Runs talvo with the words; `input` goes to its standard input.
  Outcome Talvo(const std::vector<std::string>& words, const std::string& input = {}) {
    return TalvoE2e::Run(TalvoArgv(words), input);
  }

  static std::vector<std::string> WithWords(std::vector<std::string> argv,
                                            const std::vector<std::string>& words) {
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  /// One printed line with the line end of the build under test.
  std::string Line(const std::string& text) const {
    return text + (GetParam() == Build::Windows ? "\r\n" : "\n");
  }
};

}  // namespace TalvoE2e
