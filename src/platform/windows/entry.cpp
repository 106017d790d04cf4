#include <string>
#include <vector>

#include "shell/entry.h"
#include "text/utf.h"

// wmain: the words arrive as UTF-16 and are turned into UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    words.push_back(TalvoCli::Utf::FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return TalvoCli::RunProcess(std::move(words));
}
