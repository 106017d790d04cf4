#include "shell/config.h"

#include <stdexcept>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "text/json.h"

namespace TalvoCli::Config {

std::optional<std::string> Language;
std::optional<std::string> Location;
std::optional<std::string> UpdateChecked;

namespace {

constexpr std::string_view kFileName = "terminal.json";

bool IsJsonNull(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

// Reads a member that must be a string or null; false when it is of another type, which
// ends the load.
bool ReadText(const Json& object, const char* name, std::optional<std::string>& into) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<std::string> FilePath() {
  const std::optional<std::string> folder = Platform::DataFolder();
  if (!folder) return std::nullopt;
  return Platform::JoinPath(*folder, kFileName);
}

void Load() {
  const std::optional<std::string> path = FilePath();
  if (!path) return;
  std::optional<std::string> text = Platform::ReadWholeFile(*path);
  if (!text) return;
  std::string_view content = *text;
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);

  const std::optional<Json> value = JsonText::Parse(content);
  if (!value) {
    if (IsJsonNull(content)) Language = "en";
    return;
  }
  if (!value->is_object()) return;

  std::optional<std::string> language;
  if (!ReadText(*value, "language", language)) return;
  Language = language == "fr" ? "fr" : "en";
  if (!ReadText(*value, "location", Location)) return;
  ReadText(*value, "update_checked", UpdateChecked);
}

void Save() {
  const std::optional<std::string> folder = Platform::DataFolder();
  if (!folder) throw std::runtime_error("cannot save the settings: the data folder is unknown");
  if (std::string failure = Platform::MakeFolders(*folder); !failure.empty()) {
    throw std::runtime_error("cannot save the settings: " + failure);
  }
  Json settings = Json::object();
  settings["language"] = Language ? Json(*Language) : Json(nullptr);
  settings["location"] = Location ? Json(*Location) : Json(nullptr);
  if (UpdateChecked) settings["update_checked"] = *UpdateChecked;
  // Replaced, not rewritten in place: a copy starting at the same moment must never read a
  // half-written file, and a failed write must not lose the saved location and date.
  const std::string failure =
      Platform::AtomicWrite(Platform::JoinPath(*folder, kFileName), JsonText::WriteEscaped(settings));
  if (!failure.empty()) throw std::runtime_error("cannot save the settings: " + failure);
}

}  // namespace TalvoCli::Config
