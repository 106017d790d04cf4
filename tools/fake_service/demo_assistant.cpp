/*
 * Turns one user message into the demo assistant's reply. The text is folded and split into words,
 * a course is picked from it, and the word sets choose between proposing a page, moving to a
 * course, or describing one course or all of them. DemoReply reads the served list anew through
 * CourseRoutes on each message, so pages added by a confirmed proposal show in later answers.
 * ProposePage hands the assistant a review action whose callback, run on confirmation, adds the
 * page to the shared course data.
 */
#include "demo_assistant.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

#include "etag.h"
#include "fold.h"

namespace TalvoFake {
namespace {

using Json = AssistantRoutes::Json;
using Reply = AssistantRoutes::Reply;
using Words = std::vector<std::string>;

// Each set is matched against whole folded words, so "pages" counts but "pager" or "created" do
// not.
const std::set<std::string> kPageWords = {"page", "pages"};
const std::set<std::string> kCreateWords = {
    "add",      "new",   "create", "make",  "write",  "draft",   "ajoute",  "ajouter", "ajoutez",
    "nouvelle", "nouveau", "cree",  "creer", "creez", "redige", "rediger", "redigez"};
const std::set<std::string> kMoveWords = {"go",    "open",  "take",  "switch", "move",  "va",    "vas",
                                          "aller", "allons", "ouvre", "ouvrir", "ouvrez", "emmene"};
// The title used when the text gives none between quotes or after a marker such as "called".
const std::string kDefaultTitle = "Practice exercises";

// Words of folded text: runs of ASCII letters and digits, and of bytes of other characters.
Words Split(const std::string& folded) {
  // Starts with one empty word so back() is always valid; a separator opens a new word only when
  // the current one is non-empty, so runs of separators make no empty words. Example: "add  a
  // page!" gives add, a, page.
  Words words(1);
  for (const char c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes at or above 0x80 stay in the word, so a multi-byte UTF-8 character never splits one;
    // the cast keeps std::isalnum's argument non-negative.
    if (std::isalnum(byte) || byte >= 0x80) {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  // Drops the empty word left by a final separator or by empty input, which then gives no words at
  // all.
  if (words.back().empty()) words.pop_back();
  return words;
}

bool AnyOf(const Words& words, const std::set<std::string>& wanted) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return wanted.contains(w); });
}

// The course the text names: its id, else its whole title, else the stem of the title's first
// word.
const CourseData* Named(const CourseList& courses, const std::string& folded, const Words& words) {
  // Three passes in order of strength: an id found anywhere in the text beats any title, and a
  // title beats any stem. Within a pass the first course in list order wins, so of two courses
  // with the same title the earlier is chosen.
  for (const CourseData& course : courses) {
    if (folded.find(Fold(course.id)) != std::string::npos) return &course;
  }
  for (const CourseData& course : courses) {
    if (folded.find(Fold(course.title)) != std::string::npos) return &course;
  }
  for (const CourseData& course : courses) {
    const Words title = Split(Fold(course.title));
    // First words shorter than five bytes never match by stem. Example: a folded first word
    // "algebre" gives the stem "algeb", which the word "algebra" starts with.
    if (title.empty() || title.front().size() < 5) continue;
    const std::string stem = title.front().substr(0, 5);
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(stem); })) {
      return &course;
    }
  }
  return nullptr;
}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n.!?:\xC2\xA0";
  const std::size_t first = text.find_first_not_of(kBlank);
  // Empty or all-blank text gives an empty string, which both callers treat as no title.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

// The title the request gives the page: between quotes, or after "called" and the like up to
// the end of the sentence or a "to" or "in" naming the place.
std::string TitleIn(const std::string& text) {
  // The pairs are tried in this order, each at its first opening mark only; an unclosed or blank
  // pair falls through to the next kind.
  const std::pair<std::string_view, std::string_view> quotes[] = {
      {"\"", "\""}, {"\xC2\xAB", "\xC2\xBB"}, {"\xE2\x80\x9C", "\xE2\x80\x9D"}};
  for (const auto& [open, close] : quotes) {
    const std::size_t start = text.find(open);
    if (start == std::string::npos) continue;
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos) continue;
    std::string title = Trimmed(std::string_view(text).substr(start + open.size(), end - start - open.size()));
    if (!title.empty()) return title;
  }
  // Only ASCII letters are lowered, so byte offsets found in lower are valid in text.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The first marker that yields a non-empty title wins; " intitul" and " appel" match the start
  // of a word with any ending.
  for (const std::string_view marker : {" called ", " titled ", " named ", " intitul", " appel"}) {
    const std::size_t at = lower.find(marker);
    if (at == std::string::npos) continue;
    // The French markers end inside their word: the title starts after it.
    const std::size_t from = marker.ends_with(' ') ? at + marker.size() : lower.find(' ', at + marker.size());
    // A French marker with no space after it in the rest of the text gives npos, and the next
    // marker is tried.
    if (from == std::string::npos) continue;
    // Up to the end of the sentence, or to where the text goes on to name the place.
    std::size_t to = text.size();
    // The title ends at the earliest of these ends after it; std::min with npos keeps the text
    // size when none is found. Example: "add a page called Fractions in Algebra" gives from 18, "
    // in " at 27, and the title "Fractions".
    for (const std::string_view end : {". ", ", ", "; ", " to ", " in ", " into ", " \xC3\xA0 ", " dans "}) {
      to = std::min(to, lower.find(end, from));
    }
    std::string title = Trimmed(std::string_view(text).substr(from, to - from));
    if (!title.empty()) return title;
  }
  return kDefaultTitle;
}

// Adds an s unless n is 1, so 0 gives "0 lessons".
std::string Count(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Sections and loose entries are not lessons: only these two kinds are counted as lessons and
// chosen first for a new page.
bool IsLesson(const EntryData& entry) { return entry.kind == "activity" || entry.kind == "evaluation"; }

// Counts the pages of every entry, loose ones included.
std::size_t Pages(const CourseData& course) {
  std::size_t pages = 0;
  for (const EntryData& entry : course.entries) pages += entry.pages.size();
  return pages;
}

// Empty when object is not an object, lacks the member or holds a non-string there; callers treat
// empty as absent.
std::string Member(const Json& object, const char* name) {
  return object.is_object() && object.contains(name) && object[name].is_string() ? object[name].get<std::string>()
                                                                                  : std::string();
}

// The entry of the course where the place is, when the place is inside one.
const EntryData* EntryAt(const CourseData& course, const Json& focus) {
  // Gives the first entry, in course order, whose id equals the path's entry id or which holds its
  // page id; loose entries are skipped, so a place on a loose page gives null.
  const Json path = focus.is_object() && focus.contains("path") ? focus["path"] : Json();
  const std::string entryId = Member(path, "activity_id") + Member(path, "section_id");
  const std::string pageId = Member(path, "page_id");
  for (const EntryData& entry : course.entries) {
    if (entry.kind == "loose") continue;
    if (!entryId.empty() && entry.id == entryId) return &entry;
    for (const PageData& page : entry.pages) {
      if (!pageId.empty() && page.id == pageId) return &entry;
    }
  }
  return nullptr;
}

const EntryData* FirstLesson(const CourseData& course) {
  const auto& entries = course.entries;
  // Prefers the first activity or evaluation, then the first entry that is not loose; null when
  // every entry is loose or there are none.
  auto it = std::find_if(entries.begin(), entries.end(), IsLesson);
  if (it == entries.end()) {
    it = std::find_if(entries.begin(), entries.end(), [](const EntryData& e) { return e.kind != "loose"; });
  }
  return it == entries.end() ? nullptr : &*it;
}

// Builds a one-message reply; the table member is left out when table is null, the default.
Reply Saying(std::string say, Json table = nullptr) {
  Json message = {{"say", std::move(say)}};
  if (!table.is_null()) message["table"] = std::move(table);
  return Reply{{std::move(message)}};
}

Reply Overview(const CourseList& courses) {
  Json cards = Json::array();
  for (const CourseData& course : courses) {
    // Each card's context gives the lesson and page counts for the Lessons and Pages columns.
    const auto lessons = static_cast<std::size_t>(std::count_if(course.entries.begin(), course.entries.end(), IsLesson));
    cards.push_back({{"label", course.title}, {"context", {Count(lessons, "lesson"), Count(Pages(course), "page")}}});
  }
  return Saying("You have " + Count(courses.size(), "course") + ". Ask me to open one, or to add a page.",
                {{"columns", {"Course", "Lessons", "Pages"}}, {"cards", std::move(cards)}});
}

Reply CourseOverview(const CourseData& course) {
  Json cards = Json::array();
  for (const EntryData& entry : course.entries) {
    if (entry.kind == "loose") continue;
    cards.push_back({{"label", entry.title}, {"context", {entry.kind, Count(entry.pages.size(), "page")}}});
  }
  // A course whose entries are all loose, or that has none, gets the sentence without a table.
  if (cards.empty()) return Saying(course.title + " is empty so far.");
  return Saying(course.title + " has " + Count(Pages(course), "page") + ".",
                {{"columns", {"Part", "Kind", "Pages"}}, {"cards", std::move(cards)}});
}

Reply MoveTo(const CourseData& course) {
  return Reply{{Json{{"say", "Opening " + course.title + "."},
                     {"navigation", {{"status", "ready"}, {"notebook_id", course.id}}}}}};
}

std::string PageText(const EntryData& lesson) {
  return "1. Redo the worked example of " + lesson.title +
         ".\n2. Try a similar one on your own.\n3. Compare your answers with a partner.";
}

// Takes CourseRoutes by value so the confirmation callback can keep its own copy, which shares the
// served data after this reply returns.
Reply ProposePage(CourseRoutes courses, const CourseData& course, const Json& focus, const std::string& text,
                  AssistantRoutes::Handle& assistant) {
  // The place picks the lesson when it lies in one of this course's entries; otherwise the first
  // lesson is used.
  const EntryData* lesson = EntryAt(course, focus);
  if (lesson == nullptr) lesson = FirstLesson(course);
  if (lesson == nullptr) return Saying(course.title + " has no lesson to add a page to yet.");
  const std::string title = TitleIn(text);
  // The preview's after is the lesson's last page title, or the lesson title when it has none,
  // where AddPage puts the page.
  const std::string after = lesson->pages.empty() ? lesson->title : lesson->pages.back().title;
  // The hash depends only on course id, lesson id and title, so the same request at the same place
  // always gives the same hash; its quotes are cut below, leaving 16 hex digits.
  const std::string hash = StrongTag(course.id + "\n" + lesson->id + "\n" + title);
  Json action = {{"status", "ready_for_review"},
                 {"kind", "course_page"},
                 {"tier", "T1"},
                 {"say", "New page \xC2\xAB " + title + " \xC2\xBB in " + lesson->title + "."},
                 {"proposal_hash", hash.substr(1, hash.size() - 2)},
                 {"revision", 1},
                 {"preview",
                  {{"course_page",
                    {{"title", title},
                     {"course", course.title},
                     {"lesson", lesson->title},
                     {"after", after},
                     {"visibility", "visible"},
                     {"block_count", 3}}}}}};
  // The page and both ids are copied into the callback because course and lesson point into
  // DemoReply's local list, which does not outlive that call.
  PageData page{"", title, PageText(*lesson)};
  const std::string courseId = course.id, lessonId = lesson->id;
  // On confirmation the page gets "pg-" plus the executed action's id and goes after the lesson's
  // last page; mutable lets the callback set the id on its copy. If the course or lesson is gone
  // by then, AddPage returns false and nothing is added.
  const std::string id = assistant.Propose(std::move(action), {}, [=](const Json& executed) mutable {
    page.id = "pg-" + executed["id"].get<std::string>();
    courses.AddPage(courseId, lessonId, page);
  });
  return Reply{{Json{{"say", "Here is a draft page for " + lesson->title + "."},
                     {"action", {{"status", "ready_for_review"}, {"id", id}}}}}};
}

Reply DemoReply(const CourseRoutes& courses, const std::string& text, const Json& focus,
             AssistantRoutes::Handle& assistant) {
  // A fresh copy of the served list on each message sees pages added and lists replaced since the
  // last one.
  const CourseList list = courses.Courses();
  const std::string folded = Fold(text);
  const Words words = Split(folded);
  const CourseData* named = Named(list, folded, words);
  // A page request needs both a page word and a create word and is checked before moving, so "open
  // a new page" proposes a page.
  if (AnyOf(words, kPageWords) && AnyOf(words, kCreateWords)) {
    // The course is the one named, else the one whose id is the place's target_id, else the first
    // course.
    const std::string here = Member(focus, "target_id");
    const CourseData* course = named;
    for (const CourseData& c : list) {
      if (course == nullptr && c.id == here) course = &c;
    }
    if (course == nullptr) course = list.empty() ? nullptr : &list.front();
    if (course == nullptr) return Saying("You have no course to add a page to yet.");
    // The place is passed on only when it is in the chosen course; otherwise the page goes to that
    // course's first lesson.
    return ProposePage(courses, *course, course->id == here ? focus : Json(), text, assistant);
  }
  // Moving needs a named course; a move word with none named falls through to the overview of all
  // courses.
  if (named != nullptr && AnyOf(words, kMoveWords)) return MoveTo(*named);
  return named != nullptr ? CourseOverview(*named) : Overview(list);
}

}  // namespace

void ServeDemoAssistant(AssistantRoutes& assistant, CourseRoutes courses, std::chrono::milliseconds work) {
  // The responder keeps its copy of courses, and every reply runs for work and ends when stopped.
  assistant.Respond([courses, work](const std::string& text, const Json& focus, AssistantRoutes::Handle& handle) {
    Reply reply = DemoReply(courses, text, focus, handle);
    reply.runningFor = work;
    reply.endsOnStop = true;
    return reply;
  });
}

}  // namespace TalvoFake
