// Opens the browser sign-in's loopback listener and waits for callbacks on it, so that the
// test driver can play the browser over real sockets against both builds:
//   talvo_browser_probe wait <state> <limit ms> <count> [en|fr]
// Prints "port <port>", then for each of <count> waits on the same listener "code <code>"
// or "none", each line flushed at once. Exit code 2 for words it does not understand, 1
// when the listener cannot be opened or fails.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/loopback.h"
#include "service/browser_login.h"
#include "shell/messages.h"
#include "shell/out.h"

#include "probe.h"

namespace {

using namespace TalvoCli;

int Main(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 5 || args[0] != "wait") {
    Out::Error("usage: talvo_browser_probe wait <state> <limit ms> <count> [en|fr]");
    return 2;
  }
  if (args.size() == 5) Messages::SetLang(args[4]);
  const std::unique_ptr<Platform::LoopbackListener> listener = Platform::LoopbackListener::Open();
  if (!listener) {
    Out::Error("no listener");
    return 1;
  }
  Out::Line("port " + std::to_string(listener->Port()));
  Out::Flush();
  const int count = std::stoi(args[3]);
  for (int i = 0; i < count; ++i) {
    const auto code = BrowserLogin::Wait(*listener, args[1], std::stoi(args[2]));
    Out::Raw(code ? "code " + *code + "\n" : std::string("none\n"));
    Out::Flush();
  }
  return 0;
}

int Guarded(const std::vector<std::string>& args) {
  try {
    return Main(args);
  } catch (const std::exception& error) {
    Out::Error(std::string("talvo_browser_probe: ") + error.what());
    Out::Flush();
    return 1;
  }
}

}  // namespace

TALVO_PROBE_MAIN(Guarded)
