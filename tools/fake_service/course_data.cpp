/*
 * Serves the course tree, page reads, title search and page-text search from an unchanging
 * snapshot of a course list, and builds the seed and large test lists. Each list given to Replace
 * or AddPage becomes a Snapshot that precomputes the tree JSON, its strong tags, and the entry and
 * page indexes. Handlers fetch the current snapshot from State under its mutex and keep it alive
 * for the whole request, so a concurrent Replace never changes data under them. The handlers and
 * every copy of a CourseRoutes share one State, so a change made through any of them is seen by
 * all.
 */
#include "course_data.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "etag.h"
#include "fold.h"

namespace TalvoFake {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kPageMatches = 20;   // page-search matches per answer
constexpr std::size_t kExcerptLines = 12;  // lines of a page's text in its excerpt

// Expects the query already folded. Only the text is folded here, so matching ignores whatever
// differences Fold removes.
bool Holds(std::string_view text, const std::string& foldedQuery) {
  return Fold(text).find(foldedQuery) != std::string::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Like percent-decoding, but '+' also becomes a space, as in query strings. For example "a+b%2B"
// gives "a b+".
std::string Decode(std::string_view escaped) {
  std::string text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%' && i + 2 < escaped.size() && HexDigit(escaped[i + 1]) >= 0 &&
        HexDigit(escaped[i + 2]) >= 0) {
      text += static_cast<char>(HexDigit(escaped[i + 1]) * 16 + HexDigit(escaped[i + 2]));
      i += 2;
    } else {
      text += escaped[i] == '+' ? ' ' : escaped[i];
    }
  }
  return text;
}

// A query parameter of the request target, decoded; none when absent.
std::optional<std::string> Param(const std::string& target, std::string_view name) {
  // Only the first parameter whose raw name matches counts, and a name without '=' yields an empty
  // string. For "/s?q=a+b&limit=5", the name "q" gives "a b" and "course" gives none.
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(query + 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return Decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    }
    // The last pair has no '&' after it, so removing its size plus one would run past the end.
    if (pair.size() == rest.size()) break;
    rest.remove_prefix(pair.size() + 1);
  }
  return std::nullopt;
}

struct Tagged {
  std::string body, tag;
};

// Dumps the document once and tags those exact bytes, so every answer reuses both without
// serialising again.
Tagged MakeTagged(const Json& document) {
  Tagged tagged{document.dump(), {}};
  tagged.tag = StrongTag(tagged.body);
  return tagged;
}

}  // namespace

// What one course list answers, computed once per list.
struct Snapshot {
  struct PagePlace {
    const CourseData* course;
    const EntryData* parent;    // the section above the page's owner, or its owner section
    const EntryData* activity;  // the owner when it is not a section
    const PageData* page;
  };
  struct EntryPlace {
    const CourseData* course;
    const EntryData* parent;  // the enclosing entry
    const EntryData* entry;
  };

  // The pointers in entries and pages point into this object's own courses. They stay valid only
  // as long as this Snapshot does, and a copy would still point into the original.
  CourseList courses;
  Tagged list;
  std::map<std::string, Tagged> contents;  // by course id
  std::vector<EntryPlace> entries;
  std::vector<PagePlace> pages;
  std::map<std::string, std::size_t> pageIndex;  // by page id

  explicit Snapshot(CourseList list);
  void Index(const CourseData& course);
};

// Builds the list answer, which keeps only id and title per course, and each course's entries
// answer, then indexes each course.
Snapshot::Snapshot(CourseList given) : courses(std::move(given)) {
  Json array = Json::array();
  for (const CourseData& course : courses) {
    array.push_back({{"id", course.id}, {"title", course.title}});
    Json entries = Json::array();
    for (const EntryData& entry : course.entries) {
      Json pages = Json::array();
      for (const PageData& page : entry.pages) pages.push_back({{"id", page.id}, {"title", page.title}});
      Json element = {{"kind", entry.kind}, {"depth", entry.depth}};
      // Loose entries carry no id or title in the tree, only kind, depth and pages.
      if (entry.kind != "loose") {
        element["id"] = entry.id;
        element["title"] = entry.title;
      }
      element["pages"] = std::move(pages);
      entries.push_back(std::move(element));
    }
    // A later course with the same id replaces an earlier one's entries answer.
    contents[course.id] = MakeTagged(Json{{"entries", std::move(entries)}});
    Index(course);
  }
  list = MakeTagged(Json{{"courses", std::move(array)}});
}

void Snapshot::Index(const CourseData& course) {
  std::vector<const EntryData*> open;  // the chain of open entries, as the terminal nests them
  for (const EntryData& entry : course.entries) {
    const EntryData* owner = nullptr;
    // Loose entries are neither indexed as entries nor opened, so they leave the chain as it was.
    if (entry.kind != "loose") {
      // A negative depth counts as 0, and cutting the chain to the entry's depth leaves its parent
      // at the end. After a section at depth 0 and an activity at depth 1, a second depth-1
      // activity drops the first and gets the section. A depth deeper than the chain keeps it
      // whole, so the parent is the last open entry.
      const auto depth = static_cast<std::size_t>(std::max(entry.depth, 0));
      if (open.size() > depth) open.resize(depth);
      entries.push_back({&course, open.empty() ? nullptr : open.back(), &entry});
      open.push_back(&entry);
      owner = &entry;
    }
    // Loose pages belong to the course itself.
    const EntryData* section = nullptr;
    // Finds the innermost section on the chain, which is the owner itself when the owner is a
    // section. It stays null for loose pages because their owner is null.
    for (const EntryData* at : open) {
      if (owner != nullptr && at->kind == "section") section = at;
    }
    for (const PageData& page : entry.pages) {
      const bool inSection = owner != nullptr && owner->kind == "section";
      // A page id seen twice indexes the later page, while both stay in pages and in search
      // results.
      pageIndex[page.id] = pages.size();
      // A page of a section gets that section as parent and no activity. A page of an activity
      // gets the innermost enclosing section, if any, and the activity.
      pages.push_back({&course, section, owner != nullptr && !inSection ? owner : nullptr, &page});
    }
  }
}

// The mutex guards only the snapshot pointer, since a Snapshot never changes once built.
struct CourseRoutes::State {
  FakeService* service = nullptr;
  mutable std::mutex mutex;
  std::shared_ptr<const Snapshot> snapshot;

  // Copies the pointer under the lock. The caller's copy keeps the snapshot alive even after
  // Replace swaps in another.
  std::shared_ptr<const Snapshot> Current() const {
    std::lock_guard lock(mutex);
    return snapshot;
  }
};

namespace {

// Hands the cached body and its tag to Conditional, which chooses the answer for this request.
Answer WithTag(const Tagged& tagged, const Recorded& request) {
  return Conditional(tagged.body, tagged.tag, request);
}

// Without a course parameter, answers the whole list. With one, answers that course's entries, or
// 404 when no course has that id; an empty course= value is 404 unless some course id is empty.
Answer Tree(const Snapshot& data, const Recorded& request) {
  const std::optional<std::string> course = Param(request.path, "course");
  if (!course) return WithTag(data.list, request);
  const auto it = data.contents.find(*course);
  if (it == data.contents.end()) return Answer::Error(404, "not_found");
  return WithTag(it->second, request);
}

// A missing or non-string page_id is a 400. Otherwise the answer is always 200, with status
// not_found, unsupported for a page with empty text, or ok with the text.
Answer PageContent(const Snapshot& data, const Recorded& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("page_id") || !body["page_id"].is_string()) {
    return Answer::Error(400, "bad_request");
  }
  const auto it = data.pageIndex.find(body["page_id"].get<std::string>());
  Json result;
  if (it == data.pageIndex.end()) {
    result = {{"status", "not_found"}};
  } else if (data.pages[it->second].page->text.empty()) {
    result = {{"status", "unsupported"}};
  } else {
    result = {{"status", "ok"}, {"text", data.pages[it->second].page->text}};
  }
  return Answer::Json(200, Json{{"result", std::move(result)}}.dump());
}

// The course title is always present; parent and activity appear only when the index found them,
// so loose pages carry only the course.
Json Context(const CourseData& course, const EntryData* parent, const EntryData* activity) {
  Json context = {{"course", course.title}};
  if (parent != nullptr) context["parent"] = parent->title;
  if (activity != nullptr) context["activity"] = activity->title;
  return context;
}

Answer TitleSearch(const Snapshot& data, const Recorded& request) {
  const std::string query = Fold(Param(request.path, "q").value_or(""));
  const std::string limitText = Param(request.path, "limit").value_or("50");
  std::size_t limit = 0;
  // Non-digits are skipped rather than rejected: "5x0" gives 50, and "abc" gives 0, which keeps
  // every group empty.
  for (const char c : limitText) limit = std::isdigit(static_cast<unsigned char>(c)) ? limit * 10 + (c - '0') : limit;
  const std::optional<std::string> within = Param(request.path, "course");
  Json courses = Json::array(), entries = Json::array(), pages = Json::array();
  std::size_t found = 0;
  // found counts every match across the three kinds, so the limit applies to their total in the
  // order courses, entries, pages. With limit 3 and two matching courses, only one entry and no
  // page is kept.
  const auto take = [&](Json& group, Json item) {
    if (found++ < limit) group.push_back(std::move(item));
  };
  // An absent course parameter searches every course; a present one keeps only the course with
  // exactly that id.
  const auto inScope = [&](const CourseData& course) { return !within || course.id == *within; };
  // A query that is empty after folding matches nothing and answers an empty groups array.
  if (!query.empty()) {
    for (const CourseData& course : data.courses) {
      if (inScope(course) && Holds(course.title, query)) {
        take(courses, {{"kind", "course"}, {"id", course.id}, {"label", course.title}, {"context", Json::object()}});
      }
    }
    for (const auto& place : data.entries) {
      if (inScope(*place.course) && Holds(place.entry->title, query)) {
        take(entries, {{"kind", place.entry->kind}, {"id", place.entry->id}, {"label", place.entry->title},
                       {"context", Context(*place.course, place.parent, nullptr)}});
      }
    }
    for (const auto& place : data.pages) {
      if (inScope(*place.course) && Holds(place.page->title, query)) {
        take(pages, {{"kind", "page"}, {"id", place.page->id}, {"label", place.page->title},
                     {"context", Context(*place.course, place.parent, place.activity)}});
      }
    }
  }
  Json groups = Json::array();
  const std::pair<const char*, Json*> kinds[] = {
      {"courses", &courses}, {"entries", &entries}, {"pages", &pages}};
  // Empty groups are left out; the items are moved because their arrays are not used again.
  for (auto [name, items] : kinds) {
    if (!items->empty()) groups.push_back({{"kind", name}, {"items", std::move(*items)}});
  }
  return Answer::Json(200, Json{{"groups", std::move(groups)}}.dump());
}

// Joins the first kExcerptLines lines with LF. at may equal the size, so an empty text or one
// ending in LF still yields its last empty line: "a\n" gives "a\n", and 15 lines give the first
// 12.
std::string Excerpt(const std::string& text) {
  std::string excerpt;
  std::size_t lines = 0, at = 0;
  while (at <= text.size() && lines < kExcerptLines) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (lines++ > 0) excerpt += '\n';
    excerpt.append(text, at, end - at);
    at = end + 1;
  }
  return excerpt;
}

// Needs args.query as a string, else answers 400.
Answer PageSearch(const Snapshot& data, const Recorded& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  const Json* args = body.is_object() && body.contains("args") ? &body["args"] : nullptr;
  if (args == nullptr || !args->is_object() || !args->contains("query") || !(*args)["query"].is_string()) {
    return Answer::Error(400, "bad_request");
  }
  const std::string query = Fold((*args)["query"].get<std::string>());
  // The request is refused when the folded query is only spaces, empty included, or shorter than
  // two bytes. This is still a 200 answer with status refused.
  if (query.find_first_not_of(' ') == std::string::npos || query.size() < 2) {
    const Json refused = {{"status", "refused"}, {"reason", "the query is too short"}};
    return Answer::Json(200, Json{{"result", refused}}.dump());
  }
  std::optional<std::string> within;
  // focus.target_id, when a string, limits the search to the course with that id.
  const Json& focus = body["focus"];
  if (focus.is_object() && focus.contains("target_id") && focus["target_id"].is_string()) {
    within = focus["target_id"].get<std::string>();
  }
  Json matches = Json::array();
  std::size_t found = 0;
  // Searches page text, not titles, in index order. Every match is counted, but only the first
  // kPageMatches are sent, and more tells whether others were left out.
  for (const auto& place : data.pages) {
    if ((within && place.course->id != *within) || !Holds(place.page->text, query)) continue;
    if (found++ < kPageMatches) {
      matches.push_back({{"page", {{"id", place.page->id}, {"course", place.course->title}, {"title", place.page->title}}},
                         {"excerpt", Excerpt(place.page->text)}});
    }
  }
  const Json result = {{"status", "ok"}, {"matches", std::move(matches)}, {"more", found > kPageMatches}};
  return Answer::Json(200, Json{{"result", result}}.dump());
}

}  // namespace

// Fields run kind, depth, id, title, pages for an entry and id, title, text for a page. The list
// holds empty sections, a loose entry between sections, and titles differing only in case. It also
// holds a page with empty text (answered as unsupported), an activity at depth 0, and two courses
// sharing a title, one with no entries.
CourseList SeedCourses() {
  CourseData algebra{"alg-101", "Algèbre 1", {}};
  algebra.entries = {
      {"section", 0, "sec-a1", "Unité 1 — Nombres",
       {{"pg-a1-intro", "Introduction",
         "Bienvenue dans l'unité sur les nombres.\n"
         "Les entiers naturels sont 0, 1, 2, 3…\n"
         "Un nombre décimal s'écrit avec une virgule : 3,5.\n"
         "Les élèves comparent des nombres entiers et décimaux."}}},
      {"activity", 1, "act-a1-frac", "Fractions",
       {{"pg-a1-frac1", "Qu'est-ce qu'une fraction ?",
         "Une fraction partage l'unité en parts égales.\n"
         "Le dénominateur dit en combien de parts.\n"
         "Le numérateur dit combien de parts on prend."},
        {"pg-a1-frac2", "Fractions équivalentes",
         "Deux fractions sont équivalentes quand elles désignent le même nombre.\n"
         "On multiplie le numérateur et le dénominateur par le même nombre."}}},
      {"evaluation", 1, "eval-a1", "Quiz : fractions",
       {{"pg-a1-quiz", "Questions", "1. Simplifier 6/8.\n2. Comparer 2/3 et 3/4."}}},
      {"section", 0, "sec-a2", "Unité 2 — Équations", {}},
      {"activity", 1, "act-a2-lin", "Équations du premier degré",
       {{"pg-a2-lin", "Résoudre ax + b = 0",
         "Isoler l'inconnue : ax = -b.\n"
         "Diviser par a quand a n'est pas nul.\n"
         "Vérifier la solution dans l'équation de départ."}}},
      {"activity", 1, "act-a2-sys", "Systèmes 2/2",
       {{"pg-a2-sys", "Méthode par substitution",
         "Exprimer une inconnue en fonction de l'autre.\nRemplacer dans la seconde équation."}}},
      {"loose", 0, "", "",
       {{"pg-alg-plan", "Plan du cours", "Unité 1 : nombres.\nUnité 2 : équations.\nRévisions."}}},
      {"section", 0, "sec-a3", "Révisions",
       {{"pg-a3-intro1", "Introduction", "Révisions : les nombres et les équations."},
        {"pg-a3-intro2", "introduction", "Deuxième page d'introduction aux révisions."},
        {"pg-a3-video", "Vidéo de synthèse", ""}}},
  };
  CourseData geometry{"geo-7", "Géométrie", {}};
  geometry.entries = {
      {"section", 0, "sec-g1", "Triangles", {}},
      {"activity", 1, "act-g1-pyth", "Pythagore",
       {{"pg-g1-pyth", "Théorème de Pythagore",
         "Dans un triangle rectangle, le carré de l'hypoténuse est égal à la somme des carrés "
         "des deux autres côtés.\nExemple : 3, 4 et 5."}}},
      {"evaluation", 1, "eval-g1", "Contrôle", {{"pg-g1-ctrl", "Sujet", "Calculer l'hypoténuse."}}},
  };
  CourseData history{"hist-5", "Histoire/Géographie", {}};
  history.entries = {
      {"section", 0, "sec-h1", "Antiquité",
       {{"pg-h1-rome", "Rome", "La République romaine.\nL'Empire romain."}}},
  };
  CourseData workshopA{"atelier-a", "Atelier", {}};
  workshopA.entries = {{"activity", 0, "act-wa", "Projet", {}}};
  CourseData workshopB{"atelier-b", "Atelier", {}};
  return {algebra, geometry, history, workshopA, workshopB};
}

// Entry e is a section at depth 0 when e is a multiple of 10, and otherwise an activity at depth 1
// titled by chapter and place. Page ids count from 0 across the whole course and page titles from
// 1.
CourseData BigCourse(std::string id, std::string title, int entries, int pages) {
  CourseData course{std::move(id), std::move(title), {}};
  course.entries.reserve(static_cast<std::size_t>(std::max(entries, 0)));
  for (int e = 0; e < entries; ++e) {
    const int section = e / 10;
    const bool isSection = e % 10 == 0;
    EntryData entry{isSection ? "section" : "activity", isSection ? 0 : 1,
                    (isSection ? "sec-" : "act-") + std::to_string(e),
                    isSection ? "Chapitre " + std::to_string(section + 1)
                              : "Leçon " + std::to_string(section + 1) + "." + std::to_string(e % 10),
                    {}};
    // Pages spread evenly: entry e holds those whose number falls in its share.
    const long first = static_cast<long>(pages) * e / entries;
    // With 4 entries and 10 pages the shares are pages 0-1, 2-4, 5-6 and 7-9. long keeps pages
    // times e from overflowing int, and with no entries the loop never runs, so nothing divides by
    // zero.
    const long last = static_cast<long>(pages) * (e + 1) / entries;
    for (long p = first; p < last; ++p) {
      entry.pages.push_back({"pg-" + std::to_string(p), "Page " + std::to_string(p + 1),
                             "Contenu de la page " + std::to_string(p + 1) + ".\nExercice corrigé."});
    }
    course.entries.push_back(std::move(entry));
  }
  return course;
}

// Builds the first snapshot before any route is added. Each handler holds its own reference to the
// shared State, so it keeps working after this CourseRoutes is gone, and it lets the service's
// Refusal answer first.
CourseRoutes::CourseRoutes(FakeService& service, CourseList courses)
    : state_(std::make_shared<State>()) {
  state_->service = &service;
  Replace(std::move(courses));
  using Handler = Answer (*)(const Snapshot&, const Recorded&);
  const auto route = [&](const char* method, const char* path, Handler handler) {
    service.Route(method, path, [state = state_, handler](const Recorded& request) -> std::optional<Answer> {
      if (auto refused = state->service->Refusal(request)) return refused;
      return handler(*state->Current(), request);
    });
  };
  route("GET", "/api/v1/tree", Tree);
  route("POST", "/api/v1/reads/page_content", PageContent);
  route("GET", "/api/v1/search", TitleSearch);
  route("POST", "/api/v1/reads/search_page_content", PageSearch);
}

void CourseRoutes::Replace(CourseList courses) {
  // The snapshot, with its JSON and indexes, is built before taking the lock, so readers wait only
  // for the pointer swap. A reader still holding the old snapshot finishes with it.
  auto snapshot = std::make_shared<const Snapshot>(std::move(courses));
  std::lock_guard lock(state_->mutex);
  state_->snapshot = std::move(snapshot);
}

// Returns a copy of the current list, which callers may change and hand back to Replace.
CourseList CourseRoutes::Courses() const { return state_->Current()->courses; }

bool CourseRoutes::AddPage(const std::string& courseId, const std::string& entryId, PageData page) {
  // Read, change and replace under one lock, so two additions at once both stay.
  std::lock_guard lock(state_->mutex);
  CourseList courses = state_->snapshot->courses;
  const auto course = std::find_if(courses.begin(), courses.end(),
                                   [&](const CourseData& c) { return c.id == courseId; });
  if (course == courses.end()) return false;
  auto& entries = course->entries;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const EntryData& e) {
    // An empty entry id means the first loose entry; otherwise it means the first non-loose entry
    // with that id. Loose entries never match a named id.
    return entryId.empty() ? e.kind == "loose" : e.kind != "loose" && e.id == entryId;
  });
  if (entry != entries.end()) {
    entry->pages.push_back(std::move(page));
  } else if (entryId.empty()) {
    // With no loose entry yet, a new one is added at the end of the course. An unknown named
    // entry, like an unknown course, changes nothing and returns false.
    entries.push_back({"loose", 0, "", "", {std::move(page)}});
  } else {
    return false;
  }
  // Unlike Replace, this builds the new snapshot while holding the lock, so readers wait for it.
  state_->snapshot = std::make_shared<const Snapshot>(std::move(courses));
  return true;
}

}  // namespace TalvoFake
