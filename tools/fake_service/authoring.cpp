/*
 * Serves pages as Markdown for editing and turns edit and new-page proposals into actions held in
 * the assistant's store. Editable reads the current course list, finds the page by id and hands
 * out its text with a base derived from the page id and text. Propose resolves the focus page,
 * checks the base or the new page's fields, and stores a ready_for_review action together with a
 * callback. When the assistant's confirmation settles the action, the callback finds the page
 * again by id in the list current at that moment and changes it through Update. One Routes object
 * is shared by both route handlers.
 */
#include "authoring.h"

#include <optional>
#include <vector>

#include "etag.h"

namespace TalvoFake {
namespace {

using Json = AssistantRoutes::Json;

constexpr std::string_view kPages = "/api/v1/pages/";
constexpr std::string_view kEditable = "/editable";
constexpr std::string_view kBasePrefix = "tpe1.";
// Length of every base: the prefix plus salted hashes, cut to this size. PageEdit also uses it to
// tell an outdated base of this service from one it never gave.
constexpr std::size_t kBaseSize = 108;
// 512 KiB. Editable refuses a page whose text is longer than this with 413.
constexpr std::size_t kMarkdownLimit = 524288;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decodes a path segment. A '%' followed by two hex digits becomes that byte; anything
// else is copied as is, including a stray '%', a '%' too near the end, or a '+'. For example
// "a%2Fb" gives "a/b" and "50%" stays "50%".
std::string Unescape(std::string_view escaped) {
  std::string text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%' && i + 2 < escaped.size() && Hex(escaped[i + 1]) >= 0 && Hex(escaped[i + 2]) >= 0) {
      text += static_cast<char>(Hex(escaped[i + 1]) * 16 + Hex(escaped[i + 2]));
      i += 2;
    } else {
      text += escaped[i];
    }
  }
  return text;
}

// Gives an empty string when the value is not an object, lacks the member or holds another type.
// Callers therefore cannot tell an absent member from an empty one.
std::string Text(const Json& object, const char* name) {
  return object.is_object() && object.contains(name) && object[name].is_string() ? object[name].get<std::string>()
                                                                                  : std::string();
}

// Lets callers require a string member, which Text alone cannot confirm.
bool HasText(const Json& object, const char* name) {
  return object.is_object() && object.contains(name) && object[name].is_string();
}

// Where a page stands in a course list.
struct Place {
  std::size_t course, entry, page;
};

// Linear search over every course, entry and page. The first page with this id wins, and an empty
// optional means no page has it.
std::optional<Place> Find(const CourseList& courses, const std::string& pageId) {
  for (std::size_t c = 0; c < courses.size(); ++c) {
    for (std::size_t e = 0; e < courses[c].entries.size(); ++e) {
      const auto& pages = courses[c].entries[e].pages;
      for (std::size_t p = 0; p < pages.size(); ++p) {
        if (pages[p].id == pageId) return Place{c, e, p};
      }
    }
  }
  return std::nullopt;
}

// Gives an empty string when any level of focus.path is missing or not an object. Such an id then
// fails Find unless some page has an empty id.
std::string FocusPage(const Json& body) {
  const Json focus = body.is_object() && body.contains("focus") ? body["focus"] : Json();
  return Text(focus.is_object() && focus.contains("path") ? focus["path"] : Json(), "page_id");
}

// Splits on LF only and keeps empty lines: "" gives one empty line, and "a\n" gives "a" and "". A
// CR stays inside its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

// The lines between the common start and the common end: the old ones taken out, the new
// ones put in. Enough for a teacher to see what changes.
std::string Diff(const std::string& before, const std::string& after) {
  const std::vector<std::string> a = Lines(before), b = Lines(after);
  std::size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  // Counts matching lines from the end, bounded so the suffix never reaches into the common
  // prefix. With before "a\nb" and after "a\nb\nb", the prefix is 2, the suffix stops at 0 and the
  // diff is "+b".
  std::size_t end = 0;
  while (end < a.size() - start && end < b.size() - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
  std::string diff;
  const auto add = [&](char sign, const std::string& line) {
    if (!diff.empty()) diff += '\n';
    diff += sign;
    diff += line;
  };
  // Removed lines come first, each marked '-', then added lines marked '+', all joined by LF.
  // Identical texts give an empty diff, and "a\nb\nc" to "a\nx\nc" gives "-b\n+x".
  for (std::size_t i = start; i < a.size() - end; ++i) add('-', a[i]);
  for (std::size_t i = start; i < b.size() - end; ++i) add('+', b[i]);
  return diff;
}

// Blocks of a Markdown body: runs of lines between blank lines.
int Blocks(const std::string& body) {
  // A line holding only spaces, tabs and CR counts as blank. "a\n\n  \nb\nc" gives 2 blocks and an
  // empty body gives 0.
  int blocks = 0;
  bool inBlock = false;
  for (const std::string& line : Lines(body)) {
    const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    if (!blank && !inBlock) ++blocks;
    inBlock = !blank;
  }
  return blocks;
}

// The Markdown as a page keeps it: LF line ends, none at the end.
std::string AsKept(const std::string& markdown) {
  // Drops each CR directly followed by LF but keeps lone CRs, then strips every trailing CR and
  // LF. For example "x\r\ny\r\n\r\n" becomes "x\ny".
  std::string text;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] != '\r' || i + 1 >= markdown.size() || markdown[i + 1] != '\n') text += markdown[i];
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The text's strong tag without its first and last character. It is used for proposal hashes and
// for the pieces of a base.
std::string Hash(const std::string& text) {
  const std::string tag = StrongTag(text);
  return tag.substr(1, tag.size() - 2);
}

// Changes the course list served now; the change is lost when another one lands between
// the read and the replace, which a fake can live with.
template <class Change>
void Update(CourseRoutes& courses, Change change) {
  // Replace runs only when the change reports a modification. A callback whose page is gone
  // therefore leaves the served list untouched.
  CourseList list = courses.Courses();
  if (change(list)) courses.Replace(std::move(list));
}

// Holds copies of the assistant and course handles. Per the header, copies share their data, so
// these routes see the same action store and course list as the rest of the service.
class Routes {
 public:
  Routes(AssistantRoutes assistant, CourseRoutes courses) : assistant_(std::move(assistant)), courses_(std::move(courses)) {}

  // Assumes the path starts with kPages and takes the percent-decoded id between that prefix and
  // the /editable suffix. Checks run in order: an unknown page is 404, empty text is 422, and text
  // over kMarkdownLimit is 413.
  Answer Editable(const Recorded& request) const {
    const std::string path = request.PathOnly();
    if (!path.ends_with(kEditable)) return Answer::Error(404, "not_found");
    const std::string id = Unescape(path.substr(kPages.size(), path.size() - kPages.size() - kEditable.size()));
    const CourseList courses = courses_.Courses();
    const std::optional<Place> place = Find(courses, id);
    if (!place) return Answer::Error(404, "not_found");
    const PageData& page = courses[place->course].entries[place->entry].pages[place->page];
    if (page.text.empty()) return Answer::Error(422, "page_edit_markdown_unsupported");
    if (page.text.size() > kMarkdownLimit) return Answer::Error(413, "page_edit_too_large");
    // The base ties this export to the exact id and text. PageEdit later rejects any proposal
    // whose base differs from the one computed from the page at that time.
    const Json document = {{"format", "talvo-page-edit-markdown-v1"},
                           {"markdown", page.text},
                           {"base", AuthoringRoutes::Base(page.id, page.text)},
                           {"title", page.title}};
    return Answer::Json(200, Json{{"document", document}}.dump());
  }

  // Parses without throwing, so a malformed body becomes a discarded value that no lookup below
  // treats as an object. The focus page must exist before the kind is examined, so a bad focus
  // answers invalid_focus even for an unknown kind. A known kind missing one of its string values
  // answers bad_request.
  Answer Propose(const Recorded& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    const Json values = body.is_object() && body.contains("values") ? body["values"] : Json();
    const std::string kind = Text(body, "kind");
    const std::string pageId = FocusPage(body);
    const CourseList courses = courses_.Courses();
    const std::optional<Place> place = Find(courses, pageId);
    if (!place) return Answer::Error(400, "invalid_focus");
    if (kind == "terminal_page_edit" && HasText(values, "base") && HasText(values, "markdown")) {
      return PageEdit(courses, *place, values["base"], values["markdown"]);
    }
    if (kind == "course_page" && HasText(values, "title") && HasText(values, "body")) {
      return NewPage(courses, *place, values["title"], values["body"]);
    }
    return Answer::Error(400, "bad_request");
  }

 private:
  // An unavailable proposal is still a 200 answer whose action carries the reason. It is not an
  // HTTP error, and nothing is stored.
  Answer Unavailable(const std::string& reason) const {
    const Json action = {{"status", "unavailable"}, {"reason", reason}};
    return Answer::Json(200, Json{{"action", action}}.dump());
  }

  // Stores the action with its callback under a new id. It answers with the action as the store
  // now holds it for that id, not with the draft passed in.
  Answer Stored(Json action, AssistantRoutes::OnExecuted onExecuted) {
    const std::string id = assistant_.Propose(std::move(action), {}, std::move(onExecuted));
    return Answer::Json(200, Json{{"action", assistant_.Action(id)}}.dump());
  }

  Answer PageEdit(const CourseList& courses, const Place& place, const std::string& base, const std::string& markdown) {
    const CourseData& course = courses[place.course];
    const PageData& page = course.entries[place.entry].pages[place.page];
    // Compares against the base of the page as it stands now, so any text change since the export
    // invalidates the proposal. A mismatching base with our length and prefix is taken as an
    // outdated export; anything else is treated as not ours.
    if (base != AuthoringRoutes::Base(page.id, page.text)) {
      const bool ours = base.size() == kBaseSize && base.starts_with(kBasePrefix);
      return Unavailable(ours ? "page_content_changed" : "page_edit_invalid_export");
    }
    // Normalised before hashing, diffing and storing, so the preview diff shows exactly the text
    // the page will get.
    const std::string text = AsKept(markdown);
    const Json action = {
        {"status", "ready_for_review"},
        {"kind", "terminal_page_edit"},
        {"tier", "T1"},
        {"say", "Edit the page \xC2\xAB " + page.title + " \xC2\xBB."},
        {"proposal_hash", Hash(page.id + "\n" + base + "\n" + text)},
        {"revision", 1},
        {"preview",
         {{"terminal_page_edit", {{"title", page.title}, {"diff", Diff(page.text, text)}}},
          {"activity", {{"course", course.title}}}}}};
    // The callback captures a copy of the course handle, the page id and the new text, not
    // references into this list, which may be stale by confirmation time. At confirmation the page
    // is found again by id. If it is gone, the change reports false and nothing is replaced.
    CourseRoutes target = courses_;
    const std::string pageId = page.id;
    return Stored(action, [target, pageId, text](const Json&) mutable {
      Update(target, [&](CourseList& list) {
        const std::optional<Place> at = Find(list, pageId);
        if (!at) return false;
        list[at->course].entries[at->entry].pages[at->page].text = text;
        return true;
      });
    });
  }

  Answer NewPage(const CourseList& courses, const Place& place, const std::string& title, const std::string& body) {
    const CourseData& course = courses[place.course];
    const EntryData& entry = course.entries[place.entry];
    const PageData& after = entry.pages[place.page];
    // For a loose entry the lesson is the course title, since a loose entry's pages belong to the
    // course itself.
    const Json summary = {{"title", title},
                          {"course", course.title},
                          {"lesson", entry.kind == "loose" ? course.title : entry.title},
                          {"after", after.title},
                          {"visibility", "visible"},
                          {"block_count", Blocks(body)}};
    // The hash covers the page being followed, the title and the body as sent. The body is also
    // stored as sent, without AsKept.
    const Json action = {{"status", "ready_for_review"},
                         {"kind", "course_page"},
                         {"tier", "T1"},
                         {"say", "New page \xC2\xAB " + title + " \xC2\xBB."},
                         {"proposal_hash", Hash(after.id + "\n" + title + "\n" + body)},
                         {"revision", 1},
                         {"preview", {{"course_page", summary}}}};
    CourseRoutes target = courses_;
    const std::string afterId = after.id;
    return Stored(action, [target, afterId, title, body](const Json& executed) mutable {
      // The new id is "pg-" plus the executed action's id, which get<std::string> requires to be a
      // string. The page goes right after the focus page as found at confirmation time, so pages
      // placed after the focus page in the meantime end up behind it.
      const PageData page{"pg-" + executed["id"].get<std::string>(), title, body};
      Update(target, [&](CourseList& list) {
        const std::optional<Place> at = Find(list, afterId);
        if (!at) return false;
        auto& pages = list[at->course].entries[at->entry].pages;
        pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at->page + 1), page);
        return true;
      });
    });
  }

  AssistantRoutes assistant_;
  CourseRoutes courses_;
};

}  // namespace

// Starts with kBasePrefix and appends hashes for salt 0, 1, 2 and so on, each over the salt, page
// id and text. It stops once at least kBaseSize characters are there, then cuts to exactly
// kBaseSize. The result depends only on id and text, so an unchanged page keeps the same base.
std::string AuthoringRoutes::Base(const std::string& pageId, const std::string& text) {
  std::string base(kBasePrefix);
  for (int salt = 0; base.size() < kBaseSize; ++salt) {
    base += Hash(std::to_string(salt) + "\n" + pageId + "\n" + text);
  }
  base.resize(kBaseSize);
  return base;
}

AuthoringRoutes::AuthoringRoutes(FakeService& service, AssistantRoutes assistant, CourseRoutes courses) {
  // One Routes object is shared by both handlers. The service is captured by reference, so it must
  // outlive the handlers it holds. Each handler lets the service's Refusal answer first, and only
  // a request it lets through reaches the routes.
  auto routes = std::make_shared<Routes>(std::move(assistant), std::move(courses));
  // Editable itself answers 404 for any path here that does not end with /editable.
  service.Route("GET", std::string(kPages), [routes, &service](const Recorded& request) -> std::optional<Answer> {
    if (auto refused = service.Refusal(request)) return refused;
    return routes->Editable(request);
  });
  service.Route("POST", "/api/v1/actions", [routes, &service](const Recorded& request) -> std::optional<Answer> {
    if (auto refused = service.Refusal(request)) return refused;
    return routes->Propose(request);
  });
}

}  // namespace TalvoFake
