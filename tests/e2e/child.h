#pragma once
// Runs a program as a child process and collects what it printed.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace TalvoE2e {

struct Outcome {
  std::string out, err;
  int code = -1;           // exit code; -1 when killed by a signal or timed out
  bool timedOut = false;
};

/// Variables set (or replaced) in the child's environment, on top of this process's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

/// Runs argv[0] with the arguments, feeding `input` on standard input (then closing it),
/// and kills it when it runs past `limit`.
Outcome Run(const std::vector<std::string>& argv, const std::string& input = {},
            std::chrono::milliseconds limit = std::chrono::seconds(60),
            const Environment& environment = {});

/// This process's environment with `environment` applied, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const Environment& environment);

/// Starts argv[0] (searched on PATH) with its standard streams on these descriptors (stdin
/// -1: /dev/null) and the environment; gives its process id. Throws when it cannot start.
int Spawn(const std::vector<std::string>& argv, const Environment& environment, int in, int out,
          int err);

}  // namespace TalvoE2e
