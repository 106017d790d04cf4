#pragma once
// Markdown authoring on the fake service: pages handed out as Markdown with a base, and the
// proposals of apply and edit --from, kept in the assistant's action store so that its
// confirmation route settles them.
//
//   GET  /api/v1/pages/<id>/editable   {"document":{"format":..,"markdown":..,"base":..,"title":..}}
//   POST /api/v1/actions               {"kind":..,"focus":..,"language":..,"values":{..}} -> {"action":{..}}
//
// A page's Markdown is its text; a page without text is "page_edit_markdown_unsupported" and
// one over 512 KiB "page_edit_too_large". A "terminal_page_edit" whose base is not the page's
// current one is answered as an unavailable action ("page_content_changed", or
// "page_edit_invalid_export" for a base this service never gave); once confirmed, the page's
// text is the Markdown with LF line ends and none at the end. A "course_page" proposes the page after the page of the focus; once
// confirmed, it is there.
#include <string>

#include "assistant.h"
#include "course_data.h"
#include "fake_service.h"

namespace TalvoFake {

class AuthoringRoutes {
 public:
  /// Adds the two routes over the courses and the action store (copies share their data).
  AuthoringRoutes(FakeService& service, AssistantRoutes assistant, CourseRoutes courses);

  /// The base of an export of the page with this text: 108 ASCII characters.
  static std::string Base(const std::string& pageId, const std::string& text);
};

}  // namespace TalvoFake
