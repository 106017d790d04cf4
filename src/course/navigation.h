#pragma once
// The navigation commands: cd, ls, pwd, tree, cat, find, grep and browse, and the recognizer
// of the interactive session's navigation lines typed without "/".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.h"

namespace TalvoCli {
class Node;
}

namespace TalvoCli::Program {

/// The word list of a navigation line (command name first), or none when the line is not
/// one and goes to the assistant. `line` is trimmed and not empty. Never prints or fails.
std::optional<std::vector<std::string>> Navigation(std::string_view line);

/// Draws the subtree of the place on standard output; `indent` is empty at the top.
void Tree(Node& place, std::string_view indent);

/// The place object: "id", "kind", "title", "path", and "children" when deep (but never
/// for a page or the root, and courses under the courses folder stay shallow).
Json NodeJson(Node& place, bool deep);

/// Prints the text of a page; 0, or 1 when it is not a page or has no text to show.
int Cat(Node& place);

/// Title search; `words` are the command's words. 0 past the usage check, with or
/// without matches.
int Find(std::span<const std::string> words);

/// Page-text search; `words` are the command's words. 0 with matches, 1 without, 2 when
/// the service refused the search (text output).
int Grep(std::span<const std::string> words);

/// The text as the page search compares it: NFD, non-spacing marks dropped, simple lower
/// case (characters outside the basic plane unchanged).
std::string Fold(std::string_view text);

/// Opens the web application at the place; 0, or 1 when the browser could not be started.
int Browse(Node& place);

/// The web-application address of the place.
std::string WebLink(const Node& place);

}  // namespace TalvoCli::Program

namespace TalvoCli::Commands {

/// The command-table rows of the navigation commands: the words after the command name and
/// whether the session is interactive.
int RunCd(std::span<const std::string> rest, bool interactive);
int RunLs(std::span<const std::string> rest, bool interactive);
int RunPwd(std::span<const std::string> rest, bool interactive);
int RunTree(std::span<const std::string> rest, bool interactive);
int RunCat(std::span<const std::string> rest, bool interactive);
int RunBrowse(std::span<const std::string> rest, bool interactive);
int RunFind(std::span<const std::string> rest, bool interactive);
int RunGrep(std::span<const std::string> rest, bool interactive);

}  // namespace TalvoCli::Commands
