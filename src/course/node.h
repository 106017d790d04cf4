#pragma once
// A place of the course tree: the root, the courses folder, a course, an entry of a course
// (section, lesson, evaluation, ...) or a page. Nodes belong to the Places that made them
// and stay valid, with their parents and children, as long as it lives.
#include <optional>
#include <string>
#include <vector>

#include "text/json.h"

namespace TalvoCli {

class Node {
 public:
  /// "root", "courses", "course", "page", or the kind the service gave an entry.
  std::string Kind;
  /// The service's id; empty for the root, the courses folder and an entry without one.
  std::string Id;
  /// As received; empty when the service sent none.
  std::string Title;
  /// Null only for the root.
  Node* Parent = nullptr;
  /// The id of the course the node belongs to; none above the courses.
  std::optional<std::string> Course;
  /// None while the courses folder or a course is not loaded, and for a page.
  std::optional<std::vector<Node*>> Children;

  /// Empty for the root, "courses" for the courses folder, else the title or, when that is
  /// empty, the id.
  std::string Name() const;
  /// "/" for the root, else "/" and the names from the top down joined with "/", unescaped.
  std::string Path() const;
  /// Where the user stands, as the service's requests carry it; none above the courses.
  std::optional<Json> Focus() const;
};

}  // namespace TalvoCli
