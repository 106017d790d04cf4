// browse: the web application at the place, in the user's browser.
#include "course/navigation.h"
#include "course/node.h"
#include "service/api.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/repl.h"
#include "text/uri.h"

namespace TalvoCli::Program {

std::string WebLink(const Node& place) {
  std::string link = std::string(Api::Origin) + "/Talvo/";
  if (place.Course) {
    link += "?course=" + Uri::EscapeData(*place.Course) + "&tab=cours";
    if (place.Kind == "page") link += "&page=" + Uri::EscapeData(place.Id);
  }
  return link;
}

int Browse(Node& place) {
  const std::string link = WebLink(place);
  if (OpenInBrowser(link)) {
    Out::Line(Messages::T("opened"));
    return 0;
  }
  // The address on standard error lets the user open it by hand.
  Out::Error(Messages::T("browser_failed", {link}));
  return 1;
}

}  // namespace TalvoCli::Program
