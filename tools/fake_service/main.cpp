// talvo-fake-service: the fake service as a program, the local demo service.
//   talvo-fake-service --origin http://127.0.0.1:PORT [--print-login] [--seed [--big-course]]
//   talvo-fake-service --origin https://localhost:PORT --cert FILE --key FILE [--print-login]
// Prints "listening on <origin>" once it serves (then the login with --print-login) and runs
// until SIGINT or SIGTERM. --seed serves a few demo courses, the demo assistant over them and
// their pages for editing in Markdown;
// --big-course adds one of 5,000 entries and 20,000 pages (id "big") for measurements.
// For measurements too: --assistant-work-ms N makes the demo assistant work N ms on each
// request (1,500 by default), and --report prints, when the service stops, how many requests
// each method and path received.
#include <signal.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "assistant.h"
#include "authoring.h"
#include "course_data.h"
#include "demo_assistant.h"
#include "fake_service.h"

namespace {

constexpr const char* kUsage =
    "usage: talvo-fake-service --origin http://127.0.0.1:PORT [--print-login] [--report]\n"
    "                          [--seed [--big-course] [--assistant-work-ms N]]\n"
    "       talvo-fake-service --origin https://localhost:PORT --cert FILE --key FILE [--print-login]\n";

struct Arguments {
  std::string origin;
  std::optional<std::string> cert, key;
  bool printLogin = false;
  bool seed = false, bigCourse = false, report = false;
  std::chrono::milliseconds assistantWork = TalvoFake::kDemoWork;
};

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--print-login") {
      arguments.printLogin = true;
    } else if (word == "--seed") {
      arguments.seed = true;
    } else if (word == "--big-course") {
      arguments.bigCourse = true;
    } else if (word == "--report") {
      arguments.report = true;
    } else if (word == "--assistant-work-ms" && hasValue) {
      try {
        arguments.assistantWork = std::chrono::milliseconds(std::stoul(argv[++i]));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (word == "--origin" && hasValue) {
      arguments.origin = argv[++i];
    } else if (word == "--cert" && hasValue) {
      arguments.cert = argv[++i];
    } else if (word == "--key" && hasValue) {
      arguments.key = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (arguments.origin.empty() || (arguments.bigCourse && !arguments.seed)) return std::nullopt;
  return arguments;
}

int Serve(const Arguments& arguments) {
  const TalvoFake::OriginParts origin = TalvoFake::ParseOrigin(arguments.origin);
  const bool https = origin.scheme == "https";
  if (https != (arguments.cert && arguments.key)) {
    std::cerr << "talvo-fake-service: an https origin needs --cert and --key, an http one neither\n";
    return 2;
  }
  // Blocked before the service starts its threads, which inherit the mask, so the
  // signals reach only the sigwait below and the service is stopped in order.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TalvoFake::FakeService service({origin.host, origin.port, arguments.cert, arguments.key});
  std::optional<TalvoFake::CourseRoutes> courses;
  std::optional<TalvoFake::AssistantRoutes> assistant;
  if (arguments.seed) {
    TalvoFake::CourseList list = TalvoFake::SeedCourses();
    if (arguments.bigCourse) list.push_back(TalvoFake::BigCourse("big", "Grand cours", 5000, 20000));
    courses.emplace(service, std::move(list));
    assistant.emplace(service);
    TalvoFake::ServeDemoAssistant(*assistant, *courses, arguments.assistantWork);
    TalvoFake::AuthoringRoutes authoring(service, *assistant, *courses);
  }
  std::cout << "listening on " << service.Origin() << "\n";
  if (arguments.printLogin) std::cout << service.IssueLogin() << "\n";
  std::cout.flush();
  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (arguments.report) {
    std::map<std::string, int> counts;
    for (const TalvoFake::Recorded& request : service.Requests()) ++counts[request.method + " " + request.PathOnly()];
    for (const auto& [request, count] : counts) std::cout << count << " " << request << "\n";
    std::cout.flush();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return Serve(*arguments);
  } catch (const std::exception& e) {
    std::cerr << "talvo-fake-service: " << e.what() << "\n";
    return 1;
  }
}
