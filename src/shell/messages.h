#pragma once
// The program's own sentences: one table of keys, each with an English and a French text
// carrying numbered placeholders {0} to {5}.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalvoCli::Messages {

struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view fr;
};

/// The table, in its fixed order; never changes.
const std::vector<Entry>& Table();

/// True when `key` is a key of the table (exact, case-sensitive).
bool Has(std::string_view key);

/// The current language: "fr" selects French; "en", any other text and none mean English.
const std::optional<std::string>& Lang();
void SetLang(std::optional<std::string> lang);

/// The message for `key` in the current language. With arguments, each {n} is replaced by
/// argument n (a placeholder without an argument is left as it is); with none, the text comes
/// back unchanged. A key missing from the table gives the key, followed by a space and each
/// argument separated by single spaces. Never fails.
std::string T(std::string_view key, std::initializer_list<std::string_view> args = {});
std::string T(std::string_view key, const std::vector<std::string>& args);

}  // namespace TalvoCli::Messages
