// Drives the desktop-application channel of the real program, one sub-command per run, for
// the end-to-end driver:
//   running                   "yes" or "no"
//   request <text> <limit-ms> "reply <text>" or "none", then "took <ms>"
//   time-running <n>          Running n times: "yes"/"no", then "max <us>" and "median <us>"
//   data-folder               the data folder's path or "none"
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/data_folder.h"
#include "service/app_pipe.h"
#include "text/utf.h"
#include "probe.h"

namespace {

using namespace TalvoCli;
using Clock = std::chrono::steady_clock;

using TalvoProbe::Print;

long long Since(Clock::time_point start, long long unit) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / unit;
}

void TimeRunning(int times) {
  std::vector<long long> micros;
  bool running = false;
  for (int i = 0; i < times; ++i) {
    const auto start = Clock::now();
    running = AppPipe::Running();
    micros.push_back(Since(start, 1));
  }
  std::sort(micros.begin(), micros.end());
  Print(running ? "yes" : "no");
  Print("max " + std::to_string(micros.back()));
  Print("median " + std::to_string(micros[micros.size() / 2]));
}

int Main(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "running" && args.size() == 1) {
    Print(AppPipe::Running() ? "yes" : "no");
    return 0;
  }
  if (command == "request" && args.size() == 3) {
    const auto start = Clock::now();
    const std::optional<std::string> reply = AppPipe::Request(args[1], std::stoi(args[2]));
    Print(reply ? "reply " + *reply : "none");
    Print("took " + std::to_string(Since(start, 1000)));
    return 0;
  }
  if (command == "time-running" && args.size() == 2) {
    TimeRunning(std::max(1, std::stoi(args[1])));
    return 0;
  }
  if (command == "data-folder" && args.size() == 1) {
    Print(Platform::DataFolder().value_or("none"));
    return 0;
  }
  Print("unknown sub-command");
  return 2;
}

}  // namespace

TALVO_PROBE_MAIN(Main)
