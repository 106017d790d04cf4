// The tree drawing and the place objects of the JSON output. Both walk the subtree with a
// stack of their own: entry depths come from the service, and a chain thousands deep must
// not exhaust the call stack (2 MiB reserved for talvo.exe's main thread).
#include <string>
#include <unordered_set>
#include <utility>

#include "course/navigation.h"
#include "course/places.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Program {
namespace {

constexpr std::string_view kBranch = "\u251C\u2500\u2500 ";  // ├──
constexpr std::string_view kLastBranch = "\u2514\u2500\u2500 ";  // └──
constexpr std::string_view kContinuation = "\u2502   ";  // │
constexpr std::string_view kLastContinuation = "    ";

// Which places a walk opens. A course listed under the courses folder is shown but not
// opened: drawing or listing "/" or "/courses" costs the course list alone. A course that
// the walk is already inside or has opened once (the service listed it within itself, or
// twice) is shown as a leaf, so a walk loads each course at most once whatever the answers
// hold.
class Walk {
 public:
  // The courses at and above the start count as opened: the walk is inside them.
  explicit Walk(const Node& start) {
    for (const Node* at = &start; at != nullptr; at = at->Parent) {
      if (at->Kind == "course") opened_.insert(at->Id);
    }
  }
  bool Opens(const Node& child, const Node& parent) {
    if (child.Kind == "page") return false;
    if (child.Kind != "course") return true;
    return parent.Kind != "courses" && opened_.insert(child.Id).second;
  }

 private:
  std::unordered_set<std::string> opened_;
};

std::string ChildPath(const std::string& parentPath, const Node& child) {
  return (parentPath == "/" ? parentPath : parentPath + "/") + child.Name();
}

Json PlaceObject(const Node& node, std::string path) {
  Json object = Json::object();
  object["id"] = node.Id;
  object["kind"] = node.Kind;
  object["title"] = node.Name();
  object["path"] = std::move(path);
  return object;
}

}  // namespace

void Tree(Node& place, std::string_view indent) {
  if (indent.empty()) Out::Line(place.Path());
  if (place.Kind == "page") return;
  Node* from = &place;
  std::string prefix(indent);
  // The real root (not an entry that the service happens to call "root"): its only child
  // is the courses folder.
  if (place.Parent == nullptr && place.Children && !place.Children->empty()) {
    from = place.Children->front();
    prefix = "  ";
  }
  struct Frame {
    Node* place;
    std::vector<Node*> children;
    std::size_t next;
    std::size_t indent;  // length of the prefix that the children's lines start with
  };
  Walk walk(*from);
  std::vector<Frame> frames;
  frames.push_back({from, Places->ChildrenOf(*from), 0, prefix.size()});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.children.size()) {
      frames.pop_back();
      continue;
    }
    Node& child = *frame.children[frame.next++];
    const bool last = frame.next == frame.children.size();
    prefix.resize(frame.indent);
    std::string line = prefix;
    line += last ? kLastBranch : kBranch;
    line += child.Name();
    if (child.Kind != "page") line += '/';
    Out::Line(line);
    if (walk.Opens(child, *frame.place)) {
      prefix += last ? kLastContinuation : kContinuation;
      frames.push_back({&child, Places->ChildrenOf(child), 0, prefix.size()});
    }
  }
}

Json NodeJson(Node& place, bool deep) {
  Json top = PlaceObject(place, place.Path());
  if (!deep || place.Kind == "page" || place.Parent == nullptr) return top;
  // Each children array is filled whole before anything below it is, so the pointers into
  // it stay valid while the stack holds them. Children are pushed last first and decided
  // when taken, so the walk meets places in the order the drawing does and opens the same.
  struct Pending {
    Node* node;
    const Node* parent;
    Json* object;
  };
  Walk walk(place);
  std::vector<Pending> open{{&place, nullptr, &top}};
  while (!open.empty()) {
    const Pending next = open.back();
    open.pop_back();
    if (next.parent != nullptr && !walk.Opens(*next.node, *next.parent)) continue;
    const std::string path = (*next.object)["path"].get<std::string>();
    const std::vector<Node*> children = Places->ChildrenOf(*next.node);
    Json& list = (*next.object)["children"] = Json::array();
    for (const Node* child : children) list.push_back(PlaceObject(*child, ChildPath(path, *child)));
    for (std::size_t i = children.size(); i-- > 0;) open.push_back({children[i], next.node, &list[i]});
  }
  return top;
}

}  // namespace TalvoCli::Program
