/*
 * Runs the sign-in sub-commands. Login takes a reply text either from the browser sign-in or from
 * the desktop application through AuthPorts, parses it as JSON, and stores it with
 * Service->ReplaceLogin only when it carries an access token and no error; then the course context
 * is reset and the status answer supplies the email to show. Logout and Status talk to Service
 * directly. Exit codes: 0 on success, 2 when the reply's error is "declined", 4 for other sign-in
 * failures, 1 when logout fails.
 */
#include "service/auth.h"

#include <algorithm>
#include <stdexcept>

#include "service/api.h"
#include "service/answer.h"
#include "service/app_pipe.h"
#include "service/browser_login.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Program {
namespace {

using Words = std::span<const std::string>;

// Exact whole-word match anywhere among the words, so order and position do not matter.
bool Has(Words words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

using Answer::Member;

// A member of an object that may be absent; empty when either is.
std::string Text(const Json* object, const char* name) {
  return object != nullptr ? Answer::Text(*object, name) : std::string();
}

// The status answer's "user" object, none when absent.
const Json* User(const std::optional<Json>& answer) {
  return answer ? Answer::Object(*answer, "user") : nullptr;
}

// The etag slot is a local that is dropped; only the answer is used.
std::optional<Json> StatusAnswer() {
  std::optional<std::string> etag;
  return Service->Send("GET", "/api/v1/auth/status", std::nullopt, std::nullopt, etag);
}

bool IsLogin(const Json& reply) {
  // An "error" member makes the reply a failure even if a token is also present.
  return Member(reply, "error") == nullptr && Member(reply, "access_token") != nullptr;
}

// A failed sign-in: the reply's error by its own message, else as a refusal.
int ReportFailure(const std::optional<Json>& reply) {
  std::optional<std::string> error;
  if (reply) {
    if (Member(*reply, "error") != nullptr) error = Answer::Text(*reply, "error");
  }
  // An error code that is itself a message key prints that message; any other code, or none at
  // all, prints "unavailable_action" with the code or "?".
  if (error && Messages::Has(*error)) {
    Out::Error(Messages::T(*error));
  } else {
    Out::Error(Messages::T("unavailable_action", {error ? std::string_view(*error) : "?"}));
  }
  // A missing error compares unequal to "declined", so an unparsable reply also exits with 4.
  return error == "declined" ? 2 : 4;
}

int Login(Words words, const AuthPorts& ports) {
  // Both words are needed, e.g. "login -s students:read"; "-s" alone asks for no scope.
  const bool students = Has(words, "-s") && Has(words, "students:read");
  std::string reply;
  // The browser is used when asked for with "--web" or when no application serves the channel; the
  // application path never falls back to the browser.
  if (Has(words, "--web") || !ports.Running()) {
    reply = ports.Browser(students);
  } else {
    Out::Line(Messages::T("asking_app"));
    // The user answers in the application: what is printed must be on the screen first.
    Out::Flush();
    std::optional<std::string> answer =
        ports.Request(students ? "terminal-token students:read" : "terminal-token", AppLimitMs);
    if (!answer) {
      Out::Error(Messages::T("app_no_answer"));
      return 4;
    }
    reply = std::move(*answer);
  }

  const std::optional<Json> parsed = Api::Parse(reply);
  // A reply that parses but is not an object throws; one that does not parse at all is reported as
  // a failure with "?".
  if (parsed && !parsed->is_object()) throw std::runtime_error("the sign-in reply is not a JSON object");
  if (!parsed || !IsLogin(*parsed)) return ReportFailure(parsed);
  // Stored, a token that no request can carry would sign the terminal out of a working login.
  if (!Api::FitsHeader(Answer::Text(*parsed, "access_token"))) {
    Answer::Malformed("\"access_token\" holds a control character");
  }

  // A refused replacement is only reported: the command still resets the context and exits 0.
  if (!Service->ReplaceLogin(reply)) Out::Error(Messages::T("old_login_kept"));
  ResetCourseContext();
  // Empty email when the status answer or its "user" object is missing.
  const std::string email = Text(User(StatusAnswer()), "email");
  Out::Line(Messages::T("logged_in", {email}));
  return 0;
}

int Logout() {
  if (!Service->Logout()) {
    Out::Error(Messages::T("logout_not_done"));
    return 1;
  }
  ResetCourseContext();
  Out::Line(Messages::T("logged_out"));
  return 0;
}

int Status() {
  const std::optional<Json> answer = StatusAnswer();
  if (JsonOut) {
    PrintJson(answer);
    return 0;
  }
  const Json* user = User(answer);
  const std::string scope = answer ? Text(&*answer, "scope") : std::string();
  Out::Line(Messages::T("status", {Text(user, "name"), Text(user, "email"), scope}));
  return 0;
}

}  // namespace

AuthPorts AuthPorts::Real() {
  return {[] { return AppPipe::Running(); },
          [](std::string_view request, std::int32_t limitMs) { return AppPipe::Request(request, limitMs); },
          [](bool students) { return BrowserLogin::Run(students); }};
}

int Auth(std::optional<std::string_view> word, Words words) { return Auth(word, words, AuthPorts::Real()); }

// An absent word equals none of the three, so it reaches Usage.
int Auth(std::optional<std::string_view> word, Words words, const AuthPorts& ports) {
  if (word == "login") return Login(words, ports);
  if (word == "logout") return Logout();
  if (word == "status") return Status();
  return Usage();
}

}  // namespace TalvoCli::Program
