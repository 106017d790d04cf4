#pragma once
// Runs a program as a child process and collects what it printed.
#include <chrono>
#include <string>
#include <vector>

namespace TalvoE2e {

struct Outcome {
  std::string out, err;
  int code = -1;           // exit code; -1 when killed by a signal or timed out
  bool timedOut = false;
};

/// Runs argv[0] with the arguments, feeding `input` on standard input (then closing it),
/// and kills it when it runs past `limit`.
Outcome Run(const std::vector<std::string>& argv, const std::string& input = {},
            std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace TalvoE2e
