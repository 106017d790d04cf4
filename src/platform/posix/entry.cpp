#include <csignal>
#include <string>
#include <vector>

#include "shell/entry.h"

int main(int argc, char** argv) {
  // A reader that goes away (talvo tree | head) ends the output, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return TalvoCli::RunProcess(std::move(words));
}
