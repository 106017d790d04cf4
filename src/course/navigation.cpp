#include "course/navigation.h"

#include <algorithm>

#include "shell/repl.h"
#include "text/unicode.h"

namespace TalvoCli::Program {
namespace {

// One pair of enclosing double quotes comes off; nothing else is unquoted.
std::string_view Unquote(std::string_view rest) {
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    return rest.substr(1, rest.size() - 2);
  }
  return rest;
}

// The rest, spaces included, is one argument, so a path with spaces needs no quotes.
std::vector<std::string> WithOneArgument(std::vector<std::string> words, std::string_view rest) {
  rest = Unquote(rest);
  if (!rest.empty()) words.emplace_back(rest);
  return words;
}

}  // namespace

std::optional<std::vector<std::string>> Navigation(std::string_view line) {
  // Only the space separates: "ls\t/x" is one word and goes to the assistant.
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  std::string_view rest =
      space == std::string_view::npos ? std::string_view() : Unicode::Trim(line.substr(space + 1));
  const std::vector<std::string> command{std::string(word)};
  if (word == "cd" || word == "cat") return WithOneArgument(command, rest);
  if (word == "ls" || word == "tree") {
    std::vector<std::string> words = command;
    if (rest == "-l" || rest.starts_with("-l ")) {
      words.emplace_back("-l");
      rest = Unicode::Trim(rest.substr(2));
    }
    return WithOneArgument(std::move(words), rest);
  }
  if (word == "pwd") {
    if (rest.empty()) return command;
    return std::nullopt;
  }
  if (word == "grep") return Words(line);
  if (word == "find") {
    // A "find" sentence without "-name" is a request to the assistant.
    std::vector<std::string> words = Words(line);
    if (rest.empty() || std::find(words.begin(), words.end(), "-name") != words.end()) {
      return words;
    }
  }
  return std::nullopt;
}

}  // namespace TalvoCli::Program
