#pragma once
// The spine of the program: start-up, global options, dispatch, the command table and the
// reporting of service errors. All of it is process-wide; there are no instances.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.h"

namespace TalvoCli {
class Api;
class ApiError;
class Node;
class Places;
}

namespace TalvoCli::Program {

/// The build's three-part version, "0" when the build carries none.
extern const std::string_view Version;

/// On with the global option "-o json": listings and answers print as JSON.
extern bool JsonOut;

/// The one service client of the process, made by Main at start-up (none before). Never
/// destroyed: a background task may still use it while the process ends.
extern Api* Service;

/// Start-up step that makes Service: its login is the stored login when that parses as a
/// JSON object, none otherwise. A later call (tests run Main many times) gives the same
/// client the login read afresh.
void MakeService();

/// The course-tree cache over Service, replaced whole by ResetCourseContext. Never destroyed,
/// like Service.
extern TalvoCli::Places* Places;

/// The current place: a node of Places.
extern Node* Here;

/// Moves Here to the saved location when one is set and still resolves; otherwise Here stays.
void RestoreLocation();

/// Replaces Places by a new cache over Service (no request) and moves Here to its root.
void ResetCourseContext();

/// The entry point: `words` are the command-line arguments after the program name.
/// Returns the process exit code.
int Main(std::vector<std::string> words);

/// What the global options took out of the words.
struct GlobalOptions {
  bool json = false;
  std::optional<std::string> lang;  // "fr" or "en" for this run
};

/// Removes every leading "-o json" pair (the first "-o" decides) and then the first
/// "--lang" with its word, wherever they stand among the words.
GlobalOptions TakeGlobalOptions(std::vector<std::string>& words);

/// Runs one command of the command table; `words` is not empty and its first word is the
/// command name. `interactive` is true inside the interactive session.
int Command(std::span<const std::string> words, bool interactive);

/// Prints the usage text on standard error; returns 1.
int Usage();

/// Prints a service error on standard error; returns its exit code (4 or 1).
int Fail(const ApiError& error);

/// One compact JSON line with relaxed escaping on standard output, "null" for none.
void PrintJson(const std::optional<Json>& node);

/// Puts the process-wide state back as it is before Main (tests run Main many times).
void ResetState();

}  // namespace TalvoCli::Program
