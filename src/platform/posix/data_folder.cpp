#include "platform/data_folder.h"

#include "platform/env.h"

namespace TalvoCli::Platform {
namespace {

bool IsAbsolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

}  // namespace

std::optional<std::string> DataFolder() {
  // A relative value is ignored, as the XDG rules say: it would put the login wherever the
  // program happened to be started.
  if (auto xdg = GetEnv("XDG_DATA_HOME"); IsAbsolute(xdg)) {
    return JoinPath(*xdg, DataFolderName);
  }
  if (auto home = GetEnv("HOME"); IsAbsolute(home)) {
    return JoinPath(JoinPath(*home, ".local/share"), DataFolderName);
  }
  return std::nullopt;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace TalvoCli::Platform
