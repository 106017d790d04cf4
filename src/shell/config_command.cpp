// The `config` command: set and show the language and the saved location.
#include "course/node.h"
#include "course/places.h"
#include "shell/config.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Program {
namespace {

int SetLanguage(const std::string& language) {
  Messages::SetLang(language);
  Config::Language = language;
  Config::Save();
  Out::Line(Messages::T("language_set"));
  return 0;
}

// Resolved from the root, not from the current place; a path that does not resolve raises
// before anything changes.
int SetLocation(const std::string& path) {
  Node& place = Places->Resolve(Places->Root, path);
  Here = &place;
  Config::Location = place.Path();
  Config::Save();
  Out::Line(Messages::T("location_set", {*Config::Location}));
  return 0;
}

int Get(const std::string& key) {
  if (key == "language") {
    Out::Line(Config::Language.value_or(""));
  } else if (key == "location") {
    Out::Line(Config::Location.value_or("/"));
  } else {
    Out::Line("");
  }
  return 0;
}

}  // namespace

int ConfigCommand(std::span<const std::string> words) {
  if (words.size() == 3 && words[0] == "set" && words[1] == "language" &&
      (words[2] == "en" || words[2] == "fr")) {
    return SetLanguage(words[2]);
  }
  if (words.size() == 3 && words[0] == "set" && words[1] == "location") {
    return SetLocation(words[2]);
  }
  if (words.size() == 2 && words[0] == "get") return Get(words[1]);
  return Usage();
}

}  // namespace TalvoCli::Program
