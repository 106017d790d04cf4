#pragma once
// Runs a child like Run in child.h and also reports the most memory it held at once.
#include <chrono>
#include <string>
#include <vector>

#include "child.h"

namespace TalvoE2e {

struct MeasuredOutcome {
  Outcome outcome;
  long peakKiB = -1;  // the child's VmHWM; -1 when it could not be read
};

/// Runs argv[0] with the arguments. The child must print one line on standard output and then
/// wait for the end of its standard input: its peak is read in between. Killed past `limit`.
MeasuredOutcome RunMeasured(const std::vector<std::string>& argv,
                            std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace TalvoE2e
