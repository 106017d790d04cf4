#pragma once
// The demo's assistant, over the courses the demo serves, so that a newcomer sees a whole
// turn. Its replies are short, in English and always the same for the same text and place:
// - a request for a new page (the word "page" with "add", "new", "create", "make", "write",
//   "draft", or French "ajoute(r)", "nouvelle", "crée(r)"...) proposes a page of tier "T1"
//   in the course named, else the course of the place; once confirmed it is in the tree;
// - a request to go to or open a course named in the text ("go", "open", "take", "switch",
//   "va", "aller", "ouvre"...) moves there;
// - anything else gets a short answer and a table: the courses, or the parts of the course
//   named.
// A course is named by its id, by its title ignoring case and accents, or by the first five
// letters of its title's first word ("algebra" names "Algèbre 1", "geometry" "Géométrie").
#include <chrono>

#include "assistant.h"
#include "course_data.h"

namespace TalvoFake {

/// How long the demo assistant works on each message: long enough for the working notice.
inline constexpr std::chrono::milliseconds kDemoWork{1500};

/// Makes the assistant answer every message as the demo does, over the courses served by
/// `courses` (a copy shares their data), adding a confirmed page to them; it works on each
/// message for `work` (tests pass 0).
void ServeDemoAssistant(AssistantRoutes& assistant, CourseRoutes courses,
                        std::chrono::milliseconds work = kDemoWork);

}  // namespace TalvoFake
