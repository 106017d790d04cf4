#pragma once
// The fake desktop application (tools/fake_app) of either build, as a background child that
// serves the channel until the test ends, and what it recorded of each connection.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "background_child.h"
#include "talvo_runner.h"

namespace TalvoE2e {

/// A Linux path as the Windows build sees it under Wine.
inline std::string WinePath(const std::string& path) { return "Z:" + path; }

/// A path that a program of the Windows build printed (drive C: of the Wine prefix), as a
/// Linux path.
inline std::string FromWinePath(std::string path) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || path.size() < 2 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':') return {};
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return std::string(prefix) + "/drive_c" + path.substr(2);
}

class FakeApp {
 public:
  /// Starts the fake application of `build` with `args`, recording into `record` (a Linux
  /// path), and waits until it serves; `started` is false when it did not.
  FakeApp(Build build, std::vector<std::string> args, const std::string& record,
          const Environment& environment = {})
      : record_(record) {
    const bool windows = build == Build::Windows;
    std::vector<std::string> argv =
        windows ? std::vector<std::string>{TALVO_WINE, TALVO_WINDOWS_FAKE_APP}
                : std::vector<std::string>{TALVO_FAKE_APP};
    args.push_back("--record");
    args.push_back(windows ? WinePath(record) : record);
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<BackgroundChild>(argv, environment);
    started = child_->WaitForLine("ready", std::chrono::seconds(30));
  }

  /// What the application recorded so far, one event a line.
  std::vector<std::string> Record() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  /// The record once it has at least `lines` lines (the application records a connection
  /// a moment after the client has seen its end), or as it is after a few seconds.
  std::vector<std::string> Record(std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> record = Record();
    while (record.size() < lines && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      record = Record();
    }
    return record;
  }

  bool started = false;

 private:
  std::string record_;
  std::unique_ptr<BackgroundChild> child_;
};

}  // namespace TalvoE2e
