#pragma once
// What the probe programs share: one line of output, and an entry point that hands the words
// after the program name to the probe as UTF-8 in both builds.
#include <string>
#include <vector>

#include "platform/console.h"
#include "text/utf.h"

namespace TalvoProbe {

inline void Print(const std::string& line) {
  TalvoCli::Platform::Write(TalvoCli::Platform::Stream::Out, line);
  TalvoCli::Platform::Write(TalvoCli::Platform::Stream::Out, TalvoCli::Platform::LineEnd());
}

#ifdef _WIN32
inline std::vector<std::string> Words(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    words.push_back(TalvoCli::Utf::FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return words;
}
#else
inline std::vector<std::string> Words(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace TalvoProbe

/// Defines the program's entry point (wmain on Windows) running `run` with the words.
#ifdef _WIN32
#define TALVO_PROBE_MAIN(run) \
  int wmain(int argc, wchar_t** argv) { return run(TalvoProbe::Words(argc, argv)); }
#else
#define TALVO_PROBE_MAIN(run) \
  int main(int argc, char** argv) { return run(TalvoProbe::Words(argc, argv)); }
#endif
