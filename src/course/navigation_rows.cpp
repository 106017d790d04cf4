// The command-table rows of the navigation commands: cd, ls, pwd and tree have their bodies
// here; cat, browse, find and grep hand over to their Program operations.
#include <algorithm>

#include "course/navigation.h"
#include "course/places.h"
#include "shell/config.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Commands {
namespace {

using Words = std::span<const std::string>;

std::optional<std::string_view> First(Words words) {
  if (words.empty()) return std::nullopt;
  return words.front();
}

// ls and tree: the first "-l" selects the long form wherever it stands; the first other
// word is the path.
struct PlaceWords {
  bool longForm = false;
  std::optional<std::string_view> path;
};

PlaceWords ReadPlaceWords(Words words) {
  PlaceWords read;
  const auto l = std::find(words.begin(), words.end(), "-l");
  read.longForm = l != words.end();
  for (auto it = words.begin(); it != words.end(); ++it) {
    if (it != l) {
      read.path = *it;
      break;
    }
  }
  return read;
}

Node& Resolve(std::optional<std::string_view> path) {
  return Program::Places->Resolve(*Program::Here, path);
}

}  // namespace

int RunCd(Words rest, bool interactive) {
  Node& place = Resolve(First(rest).value_or("/"));
  Program::Here = &place;
  if (!interactive) {
    Config::Location = place.Path();
    Config::Save();
  }
  return 0;
}

int RunLs(Words rest, bool) {
  const PlaceWords words = ReadPlaceWords(rest);
  Node& place = Resolve(words.path);
  if (Program::JsonOut) {
    Json list = Json::array();
    if (place.Kind == "page") {
      list.push_back(Program::NodeJson(place, false));
    } else {
      for (Node* child : Program::Places->ChildrenOf(place)) {
        list.push_back(Program::NodeJson(*child, false));
      }
    }
    Program::PrintJson(list);
    return 0;
  }
  if (place.Kind == "page") {
    Out::Line(place.Name());
    return 0;
  }
  for (const std::string& line :
       Places::Listing(Program::Places->ChildrenOf(place), words.longForm)) {
    Out::Line(line);
  }
  return 0;
}

int RunPwd(Words, bool) {
  Out::Line(Program::Here->Path());
  return 0;
}

// "-l" is accepted and changes nothing in the drawing or the JSON.
int RunTree(Words rest, bool) {
  Node& place = Resolve(ReadPlaceWords(rest).path);
  if (Program::JsonOut) {
    Program::PrintJson(Program::NodeJson(place, true));
  } else {
    Program::Tree(place, "");
  }
  return 0;
}

int RunCat(Words rest, bool) { return Program::Cat(Resolve(First(rest))); }

int RunBrowse(Words rest, bool) { return Program::Browse(Resolve(First(rest))); }

int RunFind(Words rest, bool) { return Program::Find(rest); }

int RunGrep(Words rest, bool) { return Program::Grep(rest); }

}  // namespace TalvoCli::Commands
