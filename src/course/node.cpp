/*
 * Derives a node's shown name, its path from the root and the focus object that the service's
 * requests carry, each by reading the node and walking up its parents.
 */
#include "course/node.h"

namespace TalvoCli {

std::string Node::Name() const {
  if (Kind == "root") return {};
  if (Kind == "courses") return "courses";
  return Title.empty() ? Id : Title;
}

std::string Node::Path() const {
  if (Parent == nullptr) return "/";
  std::vector<const Node*> chain;
  // The root is never pushed, so a course reads "/courses/Title" and not "//courses/Title"; the
  // chain is collected bottom up and then reversed.
  for (const Node* node = this; node->Parent != nullptr; node = node->Parent) {
    chain.push_back(node);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += '/';
    path += (*it)->Name();
  }
  return path;
}

std::optional<Json> Node::Focus() const {
  if (!Course) return std::nullopt;
  Json path = Json::object();
  path["course_id"] = *Course;
  if (Kind == "page") {
    path["page_id"] = Id;
  } else if (Kind == "section") {
    path["section_id"] = Id;
  } else if (Kind == "activity" || Kind == "evaluation") {
    path["activity_id"] = Id;
  }
  Json focus = Json::object();
  focus["kind"] = "course";
  focus["target_id"] = *Course;
  focus["path"] = std::move(path);
  return focus;
}

}  // namespace TalvoCli
