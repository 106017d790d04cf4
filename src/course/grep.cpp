// grep: the service's search in the text of pages; the terminal picks the excerpt lines that
// hold the query, compared folded (accents and case ignored).
#include "service/answer.h"
#include "course/navigation.h"
#include "course/places.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/unicode.h"
#include "text/utf.h"

namespace TalvoCli::Program {
namespace {

constexpr std::size_t kLinesPerMatch = 5;

std::vector<std::string> ExcerptLines(std::string_view excerpt) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = excerpt.find('\n');
    const std::string_view line = Unicode::Trim(excerpt.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    excerpt.remove_prefix(end + 1);
  }
  return lines;
}

// The lines that hold the query, or the first line when none does, so that every match
// shows something.
void PrintMatch(const Json& match, const std::string& foldedQuery) {
  std::string prefix;
  if (const Json* page = Answer::Object(match, "page")) {
    const std::string course = Answer::Text(*page, "course");
    if (!course.empty()) prefix = course + " \u203A ";
    prefix += Answer::Text(*page, "title");
  }
  const std::vector<std::string> lines = ExcerptLines(Answer::Text(match, "excerpt"));
  std::vector<const std::string*> chosen;
  for (const std::string& line : lines) {
    if (Fold(line).find(foldedQuery) != std::string::npos) chosen.push_back(&line);
  }
  if (chosen.empty() && !lines.empty()) chosen.push_back(&lines.front());
  if (chosen.size() > kLinesPerMatch) chosen.resize(kLinesPerMatch);
  for (const std::string* line : chosen) Out::Line(prefix + ": " + *line);
}

bool More(const Json& result) {
  const Json* more = Answer::Member(result, "more");
  if (more != nullptr && !more->is_boolean()) Answer::Malformed("\"more\" is not a boolean");
  return more != nullptr && more->get<bool>();
}

}  // namespace

std::string Fold(std::string_view text) {
  const std::string decomposed = Unicode::Nfd(text);
  std::string folded;
  folded.reserve(decomposed.size());
  std::size_t pos = 0;
  while (pos < decomposed.size()) {
    const char c = decomposed[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = Utf::Next(decomposed, pos);
    // Characters outside the basic plane are two surrogate units, neither a mark nor a
    // letter with a case of its own: they stay as they are.
    if (cp > 0xFFFF) {
      folded.append(decomposed, start, pos - start);
    } else if (Unicode::GetCategory(cp) != Unicode::Category::Mn) {
      Utf::Append(folded, Unicode::SimpleLower(cp));
    }
  }
  return folded;
}

int Grep(std::span<const std::string> words) {
  // "-r" and "-R" are accepted anywhere: the search always covers everything below the place.
  std::vector<std::string_view> kept;
  for (const std::string& word : words) {
    if (word != "-r" && word != "-R") kept.push_back(word);
  }
  if (kept.empty()) return Usage();
  const std::string query(kept[0]);
  const Node& place = kept.size() >= 2 ? Places->Resolve(*Here, kept[1]) : *Here;

  Json args = Json::object();
  args["query"] = query;
  if (!place.Course) args["scope"] = "accessible";
  Json body = Json::object();
  body["args"] = std::move(args);
  body["focus"] = place.Focus().value_or(nullptr);
  const std::optional<Json> answer = Service->Post("/api/v1/reads/search_page_content", body);
  const Json* result = answer ? Answer::Object(*answer, "result") : nullptr;
  const Json* matches = result ? Answer::Array(*result, "matches") : nullptr;
  const bool found = matches != nullptr && !matches->empty();
  if (JsonOut) {
    PrintJson(answer);
    return found ? 0 : 1;
  }
  if (result != nullptr && Answer::Text(*result, "status") == "refused") {
    Out::Error(Messages::T("unavailable_action", {Answer::Text(*result, "reason")}));
    return 2;
  }
  if (!found) {
    Out::Error(Messages::T("no_match"));
    return 1;
  }
  const std::string foldedQuery = Fold(query);
  for (const Json& match : *matches) PrintMatch(match, foldedQuery);
  if (More(*result)) Out::Error("\u2026");
  return 0;
}

}  // namespace TalvoCli::Program
