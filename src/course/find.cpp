// find: the service's title search, at most 50 results, within the place's course when
// there is one.
#include <algorithm>

#include "service/answer.h"
#include "course/navigation.h"
#include "course/places.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/unicode.h"
#include "text/uri.h"
#include "text/utf.h"

namespace TalvoCli::Program {
namespace {

// Width is counted in UTF-16 units, and a longer text is kept whole, so a long value pushes the
// later columns right.
std::string PadRight(std::string text, std::size_t width) {
  const std::size_t length = Utf::Utf16Length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

// "kind id label  (course › parent › ...)", the columns wide enough for the usual values.
std::string ItemLine(const Json& item) {
  std::string line = PadRight(Answer::Text(item, "kind"), 15) + " " +
                     PadRight(Answer::Text(item, "id"), 22) + " " + Answer::Text(item, "label");
  // Without a context object the line is only the three columns.
  const Json* context = Answer::Member(item, "context");
  if (context == nullptr || !context->is_object()) return line;
  std::string where;
  // Missing, non-string and empty members are skipped, and the rest are joined in this order.
  // Course "Math" and parent "Algebra" add "  (Math › Algebra)".
  for (const char* name : {"course", "parent", "activity", "classroom"}) {
    const auto it = context->find(name);
    if (it == context->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      continue;
    }
    if (!where.empty()) where += " \u203A ";
    where += it->get_ref<const std::string&>();
  }
  if (!where.empty()) line += "  (" + where + ")";
  return line;
}

}  // namespace

int Find(std::span<const std::string> words) {
  const auto name = std::find(words.begin(), words.end(), "-name");
  // The first "-name" counts; a missing "-name" or a missing word after it is a usage error.
  if (name == words.end() || name + 1 == words.end()) return Usage();
  std::string query = *(name + 1);
  // Stars turn into spaces and the ends are trimmed, so "*frac*" searches for "frac".
  std::replace(query.begin(), query.end(), '*', ' ');
  query = std::string(Unicode::Trim(query));

  // The path may stand before "-name" or after its word.
  std::optional<std::string_view> path;
  // The path is the first word that is neither "-name" nor its value; later words are ignored.
  for (auto it = words.begin(); it != words.end(); ++it) {
    if (it != name && it != name + 1) {
      path = *it;
      break;
    }
  }
  // With no such word the search starts from the current place.
  const Node& place = Places->Resolve(*Here, path);
  std::string request = "/api/v1/search?q=" + Uri::EscapeData(query) + "&limit=50";
  // The course filter is sent only when the place belongs to a course.
  if (place.Course) request += "&course=" + Uri::EscapeData(*place.Course);
  std::optional<std::string> etag;
  const std::optional<Json> answer =
      Service->Send("GET", request, std::nullopt, std::nullopt, etag);
  // JSON mode prints the answer and returns 0 whether or not anything matched.
  if (JsonOut) {
    PrintJson(answer);
    return 0;
  }
  bool printed = false;
  const Json* groups = answer ? Answer::Array(*answer, "groups") : nullptr;
  for (const Json& group : Answer::OrEmpty(groups)) {
    for (const Json& item : Answer::OrEmpty(Answer::Array(group, "items"))) {
      Out::Line(ItemLine(item));
      printed = true;
    }
  }
  // No result prints a message on standard error but still exits with 0.
  if (!printed) Out::Error(Messages::T("no_match"));
  return 0;
}

}  // namespace TalvoCli::Program
