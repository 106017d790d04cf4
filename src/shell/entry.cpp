#include "shell/entry.h"

#include <cstdlib>

#include "install/update.h"

#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli {

int RunProcess(std::vector<std::string> words) noexcept {
  int code = 1;
  try {
    code = Program::Main(std::move(words));
  } catch (...) {
    // Main reports what a command raises; this is the last line for the rest.
    try {
      Out::Error("talvo: unexpected failure");
    } catch (...) {
    }
  }
  try {
    Out::Flush();
    if (Out::WriteFailed()) {
      // Output that was lost is not a success, whatever the command gave.
      Out::Error("talvo: the output could not be written.");
      if (code == 0) code = 1;
    }
  } catch (...) {
  }
  // A notice's worker may still be running: end here, output flushed, without running the
  // static destructors of what it may still be using.
  if (SelfInstall::NoticeRunning()) std::_Exit(code);
  return code;
}

}  // namespace TalvoCli
