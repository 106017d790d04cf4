// cat: the text of a page, as the service renders it for the terminal.
#include "service/answer.h"
#include "course/navigation.h"
#include "course/node.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Program {

// The kind is checked before any request, so a place that is not a page never reaches the service.
int Cat(Node& place) {
  if (place.Kind != "page") {
    Out::Error(Messages::T("not_a_page", {place.Path()}));
    return 1;
  }
  Json body = Json::object();
  body["page_id"] = place.Id;
  body["focus"] = place.Focus().value_or(nullptr);
  const std::optional<Json> answer = Service->Post("/api/v1/reads/page_content", body);
  const Json* result = answer ? Answer::Object(*answer, "result") : nullptr;
  // Success needs both a "result" object and its status "ok".
  const bool ok = result != nullptr && Answer::Text(*result, "status") == "ok";
  // In JSON mode the whole answer is printed even on failure, and the exit code still follows the
  // status.
  if (JsonOut) {
    PrintJson(answer);
    return ok ? 0 : 1;
  }
  if (!ok) {
    Out::Error(Messages::T("cat_unavailable"));
    return 1;
  }
  Out::Line(Answer::Text(*result, "text"));
  return 0;
}

}  // namespace TalvoCli::Program
