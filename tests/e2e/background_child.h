#pragma once
// A child process that keeps running while the test does other things: started, watched for
// a line on its standard output, then waited for or killed.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child.h"

namespace TalvoE2e {

class BackgroundChild {
 public:
  /// Starts argv[0] with the arguments; standard input is empty.
  BackgroundChild(const std::vector<std::string>& argv, const Environment& environment = {});
  /// Kills the child if it still runs.
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  /// Reads standard output until a line equal to `line` (without its line end) has come;
  /// false when the output ends or `limit` passes first.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit);

  /// The same for the first line that starts with `prefix`: that line, none when the output
  /// ends or `limit` passes first.
  std::optional<std::string> WaitForLineStartingWith(const std::string& prefix,
                                                     std::chrono::milliseconds limit);

  /// Waits for the end of the child (killing it after `limit`) and returns all it printed.
  Outcome Finish(std::chrono::milliseconds limit);

  /// The child's process id.
  int Pid() const { return pid_; }

 private:
  std::optional<std::string> WaitForLineWhere(const std::function<bool(const std::string&)>& wanted,
                                              std::chrono::milliseconds limit);

  int pid_ = -1;
  int out_ = -1, err_ = -1;
  Outcome outcome_;
  std::string pending_;  // standard output not yet split into lines
};

}  // namespace TalvoE2e
