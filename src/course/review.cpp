/*
 * Takes an action proposed by the service through to its confirmation. Review reads its status,
 * prints the plan with PrintPlan and stops early on a dry run, on a tier other than T1 or on a
 * refused prompt. Only then does Confirm post the hash and revision. After success, the current
 * place is reloaded so that Here points at a fresh node. Exit codes are 0 when done or handed to
 * the web application, 1 when unavailable or failed, and 2 when cancelled or when it cannot ask.
 */
#include <string>

#include "service/answer.h"
#include "course/assistant.h"
#include "course/places.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "shell/repl.h"
#include "text/unicode.h"

namespace TalvoCli::Program {
namespace {

using Answer::Object;
using Answer::Text;

// The application's top page, with no place in it; used for tiers above T1 and for confirm URLs
// that are not paths.
std::string WebLink() { return std::string(Api::Origin) + "/Talvo/"; }

// Where the service sends the user to confirm. Only a path is put after the origin: any
// other text there ("@host/...", ".host", ":port") would name another address.
std::string ConfirmLink(const Json* url) {
  // For example, "/x" gives the origin and "/x", while a number or "@host/x" falls back to the top
  // page.
  if (url == nullptr) return std::string(Api::Origin);
  if (!url->is_string() || !url->get_ref<const std::string&>().starts_with('/')) return WebLink();
  return std::string(Api::Origin) + Out::OneLine(url->get_ref<const std::string&>());
}

// A member of the plan as one line: titles and names come from other people's courses.
std::string Field(const Json& object, std::string_view name) { return Out::OneLine(Text(object, name)); }

// Reasons the user can act on get a sentence of their own; others are shown as sent.
std::string Explain(const std::string& reason) {
  if (reason == "page_edit_markdown_unsupported") return Messages::T("edit_markdown_unsupported");
  if (reason == "page_edit_invalid_export" || reason == "page_content_changed") {
    return Messages::T("edit_new_export");
  }
  return reason;
}

// Any JSON value as the plan shows it: a string without quotes, anything else as JSON.
std::string Shown(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  return JsonText::WriteRelaxed(*value);
}

enum class Answered { Yes, No };

Answered Ask() {
  Out::Prompt(Messages::T("confirm"));
  const std::optional<std::string> line = ReadAnswerLine();
  // End of input counts as a refusal.
  if (!line) return Answered::No;
  // " YES " becomes "yes" and accepts; any other answer, including an empty line, refuses.
  const std::string answer = Unicode::ToLower(Unicode::Trim(*line));
  return answer == "y" || answer == "yes" ? Answered::Yes : Answered::No;
}

int Confirm(const Json& action) {
  Json body = Json::object();
  const Json* hash = Answer::Member(action, "proposal_hash");
  // A hash of the wrong type stops before anything is sent; a missing hash goes as null and a
  // missing revision as 0.
  if (hash != nullptr && !hash->is_string()) Answer::Malformed("\"proposal_hash\" is not a text");
  body["proposal_hash"] = hash != nullptr ? *hash : Json(nullptr);
  const Json* revision = Answer::Member(action, "revision");
  if (revision != nullptr && !revision->is_number_integer()) {
    Answer::Malformed("\"revision\" is not a whole number");
  }
  body["revision"] = revision != nullptr ? *revision : Json(0);

  const std::string path = "/api/v1/actions/" + Text(action, "id") + "/confirm";
  try {
    const std::optional<Json> answer = Service->Post(path, body);
    // An empty answer, or one without an "action" object, leaves the status empty and is reported
    // as unavailable.
    const Json* confirmed = answer ? Object(*answer, "action") : nullptr;
    const std::string status = confirmed != nullptr ? Text(*confirmed, "status") : std::string();
    if (status != "executed") {
      Out::Line(Messages::T("unavailable_action", {status}));
      return 1;
    }
  } catch (const ApiError& error) {
    if (error.Code == "proposal_expired") {
      Out::Error(Messages::T("expired"));
      return 1;
    }
    // Returns 0 because the action is passed on to the web application, not refused.
    if (error.Code == "confirm_in_talvo") {
      const Json* url = error.Body && error.Body->is_object() ? Answer::Member(*error.Body, "url") : nullptr;
      Out::Line(Messages::T("confirm_in_talvo", {ConfirmLink(url)}));
      return 0;
    }
    // Any other error reaches the caller unchanged.
    throw;
  }
  Out::Line(Messages::T("done"));
  // The change is made: a reload that fails now must not report it as failed. The next
  // lookup loads the course again anyway.
  try {
    // Forget gives the same place in the reloaded course; if the reload throws, Here keeps the old
    // node.
    Here = &Places->Forget(*Here);
  } catch (const ApiError&) {
  }
  return 0;
}

}  // namespace

int Review(const std::optional<Json>& action, bool interactive, bool yes, bool dryRun) {
  if (!action) return 1;
  const std::string status = Text(*action, "status");
  // The service's reason is shown when present, otherwise the status itself.
  if (status == "unavailable" || status == "expired") {
    const Json* reason = Answer::Member(*action, "reason");
    Out::Error(Messages::T("unavailable_action", {reason ? Explain(Text(*action, "reason")) : status}));
    return 1;
  }
  if (status == "executed") {
    Out::Line(Messages::T("done"));
    return 0;
  }
  // Any other status prints the service's "say" text, or the status when there is none, and counts
  // as success.
  if (status != "ready_for_review") {
    Out::Line(Text(*action, "say", status));
    return 0;
  }
  PrintPlan(*action);
  if (dryRun) {
    Out::Line(Messages::T("dry_run"));
    return 0;
  }
  // An action without a tier is treated as T1 and confirmed here.
  if (Answer::Member(*action, "tier") != nullptr && Text(*action, "tier") != "T1") {
    Out::Line(Messages::T("confirm_in_talvo", {WebLink()}));
    return 0;
  }
  if (!yes) {
    // Without yes, a non-interactive run whose input the assistant reports as redirected cannot
    // prompt, so it exits 2, as a cancel does.
    if (!interactive && Assistant().inputRedirected()) {
      Out::Error(Messages::T("yes_needs_tty"));
      return 2;
    }
    if (Ask() == Answered::No) {
      Out::Line(Messages::T("cancelled"));
      return 2;
    }
  }
  return Confirm(*action);
}

// Prints a page edit as a header line and its diff, a new course page as one line of its fields,
// and otherwise the "say" text, or the kind and id.
void PrintPlan(const Json& action) {
  const std::string kind = Text(action, "kind");
  const Json* preview = Object(action, "preview");
  const Json* edit = preview != nullptr ? Object(*preview, "terminal_page_edit") : nullptr;
  if (kind == "terminal_page_edit" && edit != nullptr) {
    const Json* activity = Object(*preview, "activity");
    Out::Line(Messages::T("edit_review", {Field(*edit, "title"), activity ? Field(*activity, "course") : ""}));
    Out::Line(Text(*edit, "diff"));
    return;
  }
  const Json* page = preview != nullptr ? Object(*preview, "course_page") : nullptr;
  // The course page may sit in the preview or directly in the action.
  if (page == nullptr) page = Object(action, "course_page");
  if (kind == "course_page" && page != nullptr) {
    Out::Line(Messages::T("plan_page", {Field(*page, "title"), Field(*page, "course"), Field(*page, "lesson"),
                                        Field(*page, "after"), Field(*page, "visibility"),
                                        Out::OneLine(Shown(Answer::Member(*page, "block_count")))}));
    return;
  }
  if (Answer::Member(action, "say") != nullptr) {
    Out::Line(Text(action, "say"));
    return;
  }
  Out::Line(Out::OneLine(kind) + " " + Field(action, "id"));
}

}  // namespace TalvoCli::Program
