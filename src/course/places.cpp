#include "course/places.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "service/answer.h"
#include "service/api.h"
#include "text/unicode.h"
#include "text/uri.h"
#include "text/utf.h"

namespace TalvoCli {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// `text` begins with `prefix`, each character compared through its simple upper case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < prefix.size()) {
    if (i >= text.size()) return false;
    if (Unicode::SimpleUpper(Utf::Next(text, i)) != Unicode::SimpleUpper(Utf::Next(prefix, j))) {
      return false;
    }
  }
  return true;
}

std::string PadRight(std::string text, std::size_t width) {
  const std::size_t length = Utf::Utf16Length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

// An entry's depth. Depths below 0 or beyond 32 bits would index outside the stack of open
// entries; they are clamped, so -1 sits in the course and a huge one in the deepest entry.
std::size_t Depth(const Json& entry) {
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
  const Json* depth = Answer::Member(entry, "depth");
  if (depth == nullptr) return 0;
  if (depth->is_number_unsigned()) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(depth->get<std::uint64_t>(), most));
  }
  if (!depth->is_number_integer()) Answer::Malformed("\"depth\" is not an integer");
  return static_cast<std::size_t>(std::clamp<std::int64_t>(depth->get<std::int64_t>(), 0, most));
}

Node Fresh(std::string kind, std::string id, std::string title, Node* parent,
           std::optional<std::string> course, std::optional<std::vector<Node*>> children) {
  Node node;
  node.Kind = std::move(kind);
  node.Id = std::move(id);
  node.Title = std::move(title);
  node.Parent = parent;
  node.Course = std::move(course);
  node.Children = std::move(children);
  return node;
}

// A course entry that names a course it already sits in: opening it would load that course
// again below itself, and again below that, without end.
bool WithinItself(const Node& course) {
  for (const Node* above = course.Parent; above != nullptr; above = above->Parent) {
    if (above->Kind == "course" && above->Id == course.Id) return true;
  }
  return false;
}

}  // namespace

Places::Places(Api& service)
    : Service(service),
      Root(*arena_.emplace_back(std::make_unique<Node>(Fresh("root", {}, {}, nullptr, {}, {})))) {
  Node& folder = Make(Fresh("courses", {}, {}, &Root, {}, {}));
  Root.Children = std::vector<Node*>{&folder};
}

Node& Places::Make(Node node) { return *arena_.emplace_back(std::make_unique<Node>(std::move(node))); }

void Places::Collect(const Node* held) {
  // Only once the arena has doubled since the last collection: a walk before every command
  // would cost more than it frees.
  if (arena_.size() < 2 * kept_ + 64) return;
  // What the tree reaches, and whatever the held place and each of its parents reach: a
  // held place may sit in a list that was replaced, and walking up from it (cd ..) must only
  // ever meet live nodes.
  std::unordered_set<const Node*> reached;
  std::vector<const Node*> pending{&Root};
  for (const Node* node = held; node != nullptr; node = node->Parent) pending.push_back(node);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (!reached.insert(node).second || !node->Children) continue;
    for (const Node* child : *node->Children) pending.push_back(child);
  }
  std::erase_if(arena_, [&](const std::unique_ptr<Node>& node) { return !reached.count(node.get()); });
  kept_ = arena_.size();
}

std::vector<Node*> Places::ChildrenOf(Node& node) {
  Load(node);
  return node.Children ? *node.Children : std::vector<Node*>{};
}

void Places::Load(Node& node) {
  std::string key;
  std::string path;
  // Only the real folder stands for the course list: an entry of that kind inside a course
  // would fetch the list again below itself.
  if (node.Kind == "courses" && node.Parent == &Root) {
    key = "courses";
    path = "/api/v1/tree";
  } else if (node.Kind == "course" && !WithinItself(node)) {
    key = node.Id;
    path = "/api/v1/tree?course=" + Uri::EscapeData(node.Id);
  } else {
    return;
  }
  std::optional<std::string> condition;
  if (const auto tag = Tags.find(key); node.Children && tag != Tags.end()) {
    condition = tag->second;
  }
  std::optional<std::string> etag;
  const std::optional<Json> answer = Service.Send("GET", path, std::nullopt, condition, etag);
  if (!answer) return;  // 304: the cached nodes stay, the same objects
  // Read the whole answer before anything changes, so a malformed one leaves the cache as it was.
  std::vector<Node*> children =
      key == "courses" ? ReadCourses(node, *answer) : ReadEntries(node, *answer);
  if (etag) Tags[key] = *etag;
  node.Children = std::move(children);
}

// A course or page without an id can be neither opened, read nor told apart from its
// namesakes, so it is left out of the tree.
std::vector<Node*> Places::ReadCourses(Node& folder, const Json& answer) {
  std::vector<Node*> courses;
  const Json* list = Answer::Array(answer, "courses");
  if (list == nullptr) return courses;
  for (const Json& element : *list) {
    if (Answer::Member(element, "id") == nullptr) continue;
    const std::string id = Answer::Text(element, "id");
    courses.push_back(
        &Make(Fresh("course", id, Answer::Text(element, "title"), &folder, id, std::nullopt)));
  }
  return courses;
}

std::vector<Node*> Places::ReadEntries(Node& course, const Json& answer) {
  std::vector<Node*> top;
  const Json* entries = Answer::Array(answer, "entries");
  if (entries == nullptr) return top;
  // The course's own list is built aside; the lists of new entries are their own.
  const auto childrenOf = [&](Node* owner) -> std::vector<Node*>& {
    return owner == &course ? top : *owner->Children;
  };
  std::vector<Node*> open{&course};
  for (const Json& element : *entries) {
    const std::string kind = Answer::Text(element, "kind", "activity");
    const std::size_t depth = Depth(element);
    Node* owner = &course;
    if (kind != "loose") {
      while (open.size() > depth + 1) open.pop_back();
      Node* parent = open[std::min(depth, open.size() - 1)];
      owner = &Make(Fresh(kind, Answer::Text(element, "id"), Answer::Text(element, "title"),
                          parent, course.Id, std::vector<Node*>{}));
      childrenOf(parent).push_back(owner);
      open.push_back(owner);
    }
    const Json* pages = Answer::Array(element, "pages");
    if (pages == nullptr) continue;
    for (const Json& page : *pages) {
      if (Answer::Member(page, "id") == nullptr) continue;
      childrenOf(owner).push_back(&Make(Fresh("page", Answer::Text(page, "id"),
                                              Answer::Text(page, "title"), owner, course.Id,
                                              std::nullopt)));
    }
  }
  return top;
}

Node& Places::Forget(Node& node) {
  Node* course = &node;
  std::vector<const Node*> below;  // from the node up to the course, the course left out
  while (course != nullptr && (course->Kind != "course" || WithinItself(*course))) {
    below.push_back(course);
    course = course->Parent;
  }
  if (course == nullptr) return node;
  Tags.erase(course->Id);
  course->Children.reset();
  Load(*course);
  // The reload made new nodes: the same place among them, so that what stands there now is
  // seen from it. A place that is gone leaves the old node.
  Node* at = course;
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    const Node& was = **it;
    const auto& children = at->Children ? *at->Children : std::vector<Node*>{};
    const auto same = std::find_if(children.begin(), children.end(), [&](const Node* child) {
      return child->Kind == was.Kind && child->Id == was.Id && child->Title == was.Title;
    });
    if (same == children.end()) return node;
    at = *same;
  }
  return *at;
}

Node& Places::Resolve(Node& start, std::optional<std::string_view> path) {
  if (!path || Unicode::Trim(*path).empty()) return start;
  std::string_view rest = *path;
  if (rest.front() == '"' || rest.back() == '"') {
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  }
  Node* at = rest.starts_with('/') ? &Root : &start;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (at->Parent != nullptr) at = at->Parent;
    } else if (!segment.empty() && segment != ".") {
      at = Child(*at, segment);
      if (at == nullptr) throw ApiError("no_such_path", 0, Json(std::string(*path)));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return *at;
}

Node* Places::Child(Node& node, std::string_view segment) {
  const std::string_view wanted = Unicode::Trim(segment);
  const std::vector<Node*> children = ChildrenOf(node);
  const auto pass = [&](auto matches) -> std::optional<Node*> {
    std::vector<Node*> found;
    std::copy_if(children.begin(), children.end(), std::back_inserter(found), matches);
    if (found.size() > 1) throw Ambiguous(wanted, found);
    if (found.size() == 1) return found.front();
    return std::nullopt;
  };
  if (const auto exact = pass([&](const Node* child) {
        return child->Id == wanted || Unicode::EqualsIgnoreCase(child->Name(), wanted);
      })) {
    return *exact;
  }
  const bool idPrefix = Utf::Utf16Length(wanted) >= 4;
  return pass([&](const Node* child) {
           return (idPrefix && child->Id.starts_with(wanted)) ||
                  StartsWithIgnoreCase(child->Name(), wanted);
         })
      .value_or(nullptr);
}

ApiError Places::Ambiguous(std::string_view segment, const std::vector<Node*>& matches) {
  Json candidates = Json::array();
  for (const Node* match : matches) {
    Json candidate = Json::object();
    candidate["id"] = match->Id;
    candidate["title"] = match->Name();
    candidate["kind"] = match->Kind;
    candidates.push_back(std::move(candidate));
  }
  Json body = Json::object();
  body["segment"] = std::string(segment);
  body["candidates"] = std::move(candidates);
  return ApiError("ambiguous", 0, std::move(body));
}

std::string Places::Short(const Node& node) {
  std::string path = node.Path();
  if (Utf::Utf16Length(path) <= 48) return path;
  std::vector<std::string> names;
  for (const Node* at = &node; at != nullptr && at->Kind != "courses" && at->Kind != "root" &&
                               names.size() < 2;
       at = at->Parent) {
    names.push_back(Clip(at->Name()));
  }
  std::string text(kEllipsis);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    text += '/';
    text += *it;
  }
  return text;
}

// A cut that would fall between the two halves of a surrogate pair is made before the pair,
// so the clipped name is one unit shorter and still at most 24 units wide.
std::string Places::Clip(std::string_view text) {
  if (Utf::Utf16Length(text) <= 24) return std::string(text);
  std::string clipped(text.substr(0, Utf::PrefixBytes(text, 23)));
  clipped += kEllipsis;
  return clipped;
}

ListingLines Places::Listing(std::vector<Node*> nodes, bool longForm) {
  return ListingLines(std::move(nodes), longForm);
}

std::string Places::Label(std::string_view kind) {
  return kind == "activity" ? "lesson" : std::string(kind);
}

ListingLines::ListingLines(std::vector<Node*> nodes, bool longForm)
    : nodes_(std::move(nodes)), long_(longForm) {}

std::string ListingLines::LineAt(std::size_t index) {
  if (!counts_) {
    counts_.emplace();
    for (const Node* node : nodes_) ++(*counts_)[Unicode::ToLower(node->Name())];
  }
  const Node& node = *nodes_[index];
  std::string shown = node.Name();
  if (node.Kind != "page") shown += '/';
  if (long_) {
    return PadRight(Places::Label(node.Kind), 11) + " " + PadRight(node.Id, 22) + " " + shown;
  }
  if ((*counts_)[Unicode::ToLower(node.Name())] > 1) shown += "  [" + node.Id + "]";
  return shown;
}

}  // namespace TalvoCli
