#pragma once
// Course content for the fake service: the user's courses with their sections, lessons,
// evaluations and pages, answering the tree, page-text, title-search and page-search
// requests as the service does (ETags and 304 on the tree, the bearer-token check first).
#include <memory>
#include <string>
#include <vector>

#include "fake_service.h"

namespace TalvoFake {

struct PageData {
  std::string id, title;
  std::string text;  // empty: a page without text the terminal can show
};

struct EntryData {
  std::string kind;  // "section", "activity", "evaluation", or "loose" for course pages
  int depth = 0;
  std::string id, title;
  std::vector<PageData> pages;
};

struct CourseData {
  std::string id, title;
  std::vector<EntryData> entries;
};

using CourseList = std::vector<CourseData>;

/// A few courses for tests and the demo: accented titles, titles holding "/", a loose page,
/// a page without text, names that repeat (two courses "Atelier", pages "Introduction" and
/// "introduction" side by side).
CourseList SeedCourses();

/// One course of `entries` entries (sections of nine lessons each) and `pages` pages spread
/// evenly over them, for measurements.
CourseData BigCourse(std::string id, std::string title, int entries, int pages);

/// Serves a course list on a service. The routes hold the data themselves, so they stay
/// valid whatever the order in which this object and the service end; copies share them.
class CourseRoutes {
 public:
  CourseRoutes(FakeService& service, CourseList courses);

  /// Serves another list from the next request on (new ETags where answers change).
  void Replace(CourseList courses);

  /// The list served now.
  CourseList Courses() const;

  /// Adds the page after the last page of the entry (an empty `entryId`: the course's own
  /// loose pages), as a page made in the web application would appear; the course's contents
  /// get a new ETag. False when there is no such course or entry.
  bool AddPage(const std::string& courseId, const std::string& entryId, PageData page);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace TalvoFake
