// Turning a service error into its message and exit code.
#include <string>

#include "service/api_error.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/utf.h"

namespace TalvoCli::Program {
namespace {

// A JSON value as the user reads it: a string without its quotes, none as empty text.
std::string AsText(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  return JsonText::WriteRelaxed(*value);
}

// A member of the body when the body is an object that has it; an error body of another
// shape is read as having no members.
const Json* Member(const std::optional<Json>& body, const char* name) {
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(name);
  return it == body->end() ? nullptr : &*it;
}

std::string PadRight(std::string text, std::size_t width) {
  const std::size_t length = Utf::Utf16Length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

void PrintAmbiguous(const ApiError& error) {
  Out::Error(Messages::T("ambiguous", {AsText(Member(error.Body, "segment"))}));
  const Json* candidates = Member(error.Body, "candidates");
  if (candidates == nullptr || !candidates->is_array()) return;
  for (const Json& candidate : *candidates) {
    const Json* id = candidate.is_object() && candidate.contains("id") ? &candidate["id"] : nullptr;
    const Json* title =
        candidate.is_object() && candidate.contains("title") ? &candidate["title"] : nullptr;
    Out::Error("  " + PadRight(AsText(id), 24) + " " + AsText(title));
  }
}

}  // namespace

int Fail(const ApiError& error) {
  const std::string& code = error.Code;
  if (code == "authentication_required" || code == "token_revoked" || code == "invalid_token") {
    Out::Error(Messages::T(Messages::Has(code) ? code : "authentication_required"));
    return 4;
  }
  if (code == "not_logged_in") {
    Out::Error(Messages::T("not_logged_in"));
    return 4;
  }
  if (code == "rate_limited") {
    const Json* after = Member(error.Body, "retry_after");
    Out::Error(Messages::T("rate_limited", {after && !after->is_null() ? AsText(after) : "60"}));
    return 1;
  }
  if (code == "ambiguous") {
    PrintAmbiguous(error);
    return 1;
  }
  if (code == "no_such_path") {
    Out::Error(Messages::T("no_such_path", {error.Body ? AsText(&*error.Body) : ""}));
    return 1;
  }
  if (Messages::Has(code)) {
    Out::Error(Messages::T(code));
    return 1;
  }
  Out::Error(Messages::T("unavailable_action", {code}));
  return 1;
}

}  // namespace TalvoCli::Program
