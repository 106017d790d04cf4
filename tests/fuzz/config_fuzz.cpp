// The settings file: whatever "terminal.json" holds, the settings read from it, saved and
// read again are the same settings. Runs in a private data folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/files.h"
#include "private_data_folder.h"
#include "shell/config.h"
#include "text/json.h"
#include "text/utf.h"

namespace {

namespace Config = TalvoCli::Config;

struct Settings {
  std::optional<std::string> language, location, updateChecked;
  bool operator==(const Settings&) const = default;
};

Settings Load() {
  Config::Language.reset();
  Config::Location.reset();
  Config::UpdateChecked.reset();
  Config::Load();
  return {Config::Language, Config::Location, Config::UpdateChecked};
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(file.good());
}

TalvoCli::Testing::PrivateDataFolder* folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every save is synced to disk: in memory it costs little, on a disk it rules the speed.
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  static TalvoCli::Testing::PrivateDataFolder privateFolder;
  folder = &privateFolder;
  std::filesystem::create_directories(folder->Folder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> path = Config::FilePath();
  FUZZ_CHECK(path && path->starts_with(folder->Folder().string()));
  WriteFile(*path, data, size);
  const Settings first = Load();
  Config::Save();

  const std::optional<std::string> saved = TalvoCli::Platform::ReadWholeFile(*path);
  FUZZ_CHECK(saved && TalvoCli::JsonText::Parse(*saved).has_value());
  Settings again = Load();
  // Settings without a language are saved with a null one, which reads as English.
  Settings expected = first;
  if (!expected.language) expected.language = "en";
  FUZZ_CHECK(again == expected);
  for (const auto& text : {again.language, again.location, again.updateChecked}) {
    if (text) FUZZ_CHECK(TalvoCli::Utf::IsValid(*text));
  }
  return 0;
}
