#pragma once
// The user's settings: "terminal.json" in the data folder, read once at start-up and written
// whole whenever one of them changes.
#include <optional>
#include <span>
#include <string>

namespace TalvoCli::Config {

/// "fr" or "en"; none when no settings were read.
extern std::optional<std::string> Language;
/// A course path as Node::Path gives it; none when none is saved.
extern std::optional<std::string> Location;
/// UTC date "yyyy-MM-dd" of the last update check; none when there was none.
extern std::optional<std::string> UpdateChecked;

/// Fills the three from the settings file; silent on every failure (what was read before
/// the failure stays set).
void Load();

/// Writes the three to the settings file, replacing it atomically. Throws std::runtime_error
/// when the folder cannot be made or the file cannot be written.
void Save();

/// The settings file's path, none when the data folder is unknown.
std::optional<std::string> FilePath();

}  // namespace TalvoCli::Config

namespace TalvoCli::Program {

/// The `config` command; `words` are those after "config".
int ConfigCommand(std::span<const std::string> words);

}  // namespace TalvoCli::Program
