#pragma once
// The course-tree cache of the process: the root, the courses folder, the user's courses and
// their contents, fetched on demand with conditional requests, and the resolution of typed
// paths. Nothing here prints; lookup failures are raised as ApiError.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "course/node.h"
#include "service/api_error.h"

namespace TalvoCli {

class Api;

/// The lines of a listing, each made when it is read. The name counts of the short form are
/// made once, when the first line is read.
class ListingLines {
 public:
  ListingLines(std::vector<Node*> nodes, bool longForm);

  class Iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(ListingLines* lines, std::size_t index) : lines_(lines), index_(index) {}
    std::string operator*() const { return lines_->LineAt(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    void operator++(int) { ++index_; }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    ListingLines* lines_ = nullptr;
    std::size_t index_ = 0;
  };

  Iterator begin() { return {this, 0}; }
  Iterator end() { return {this, nodes_.size()}; }

 private:
  std::string LineAt(std::size_t index);

  std::vector<Node*> nodes_;
  bool long_;
  std::optional<std::map<std::string, std::size_t>> counts_;
};

class Places {
  // Every node made lives until Collect finds it unreachable, so a node that a caller holds
  // stays whole after the list that held it was replaced. Declared first: Root lives in it.
  std::vector<std::unique_ptr<Node>> arena_;
  std::size_t kept_ = 0;  // nodes alive after the last Collect

 public:
  /// The root and the courses folder, not loaded; sends nothing.
  explicit Places(Api& service);
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  Api& Service;
  Node& Root;
  /// The ETag last received per tree key: "courses" for the course list, else a course id.
  std::map<std::string, std::string> Tags;

  /// The children, never none: the courses folder and a course are loaded first (one request
  /// each call); a page gives an empty list.
  std::vector<Node*> ChildrenOf(Node& node);

  /// Refreshes the children of the courses folder or of a course, conditionally once they are
  /// loaded; other nodes are left alone. A failed request changes nothing. A course entry
  /// inside a course of the same id (itself or one above it) is never opened: it stays a
  /// leaf, so a service that lists a course within itself cannot make a walk endless.
  void Load(Node& node);

  /// Drops the nearest course at or above the node with its ETag and loads it again at once
  /// (a course entry left a leaf by Load does not count). Gives the node's place in the
  /// reloaded course, or the node itself when that place is gone.
  Node& Forget(Node& node);

  /// The node the path names from `start` (from the root when it begins with "/"). Raises
  /// "no_such_path" (body: the path as given), "ambiguous", and the loads' errors.
  Node& Resolve(Node& start, std::optional<std::string_view> path);

  /// The child the segment names, null when none; raises "ambiguous" for several.
  Node* Child(Node& node, std::string_view segment);

  /// The "ambiguous" error for the segment and the children that matched it (not raised).
  static ApiError Ambiguous(std::string_view segment, const std::vector<Node*>& matches);

  /// The place as the prompt shows it: the path, or "…/" and the last one or two names
  /// clipped when the path is longer than 48 UTF-16 units.
  static std::string Short(const Node& node);

  /// The text when at most 24 UTF-16 units long, else its first 23 units and "…".
  static std::string Clip(std::string_view text);

  /// The lines of `ls` for the nodes, short or long form.
  static ListingLines Listing(std::vector<Node*> nodes, bool longForm);

  /// The word shown for a kind in long listings.
  static std::string Label(std::string_view kind);

  /// Frees the nodes that replaced lists left behind, keeping what the tree reaches and
  /// `held` with its parents and everything below it. Only between commands: a node any
  /// caller still holds, other than `held`, would be freed. Cheap when nothing was replaced.
  void Collect(const Node* held);

  /// How many nodes are alive.
  std::size_t Nodes() const { return arena_.size(); }

 private:
  Node& Make(Node node);
  std::vector<Node*> ReadCourses(Node& folder, const Json& answer);
  std::vector<Node*> ReadEntries(Node& course, const Json& answer);
};

}  // namespace TalvoCli
