#pragma once
// The service's update manifest, the `update` command that puts the announced version in
// place of the installed copy, and the daily notice of the interactive session.
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "install/offer.h"
#include "service/transport.h"

namespace TalvoCli::SelfInstall {

/// The largest download, and the largest "size" a manifest may announce: 64 MiB.
inline constexpr std::int64_t DownloadLimit = 67108864;

/// What the update reaches outside the install place. Real() is the program's own; tests
/// put fakes in its place.
struct UpdatePorts {
  /// One exchange collected in memory (Win32::Send with GET and no body).
  std::function<std::optional<Win32::Response>(const std::string& url, const std::string& headers)> send;
  /// Creates `path` as a new file and streams the GET of `url` into it, at most
  /// DownloadLimit bytes; the status, or none for no response or a body over the limit. The
  /// file is closed whatever happens; a file that cannot be created or written throws.
  std::function<std::optional<std::int32_t>(const std::string& url, const std::string& path)> download;
  /// SelfInstall::Check on the downloaded file.
  std::function<std::optional<std::string>(const std::string& path, const Offer& offer)> check;
  /// The current UTC date as "yyyy-MM-dd".
  std::function<std::string()> today;
  /// The service origin the manifest and the downloads are read from.
  std::string origin;

  static UpdatePorts Real();
};

/// The manifest's offer; none when it cannot be fetched or breaks a rule. Never throws.
std::optional<Offer> ReadOffer();
std::optional<Offer> ReadOffer(const UpdatePorts& ports);

/// The `update` command: 0 updated or nothing to do, 1 refused or failed, 3 no install place.
int Update();
int Update(const UpdatePorts& ports);

/// The daily notice: at most once per UTC day, for the installed copy only, a background
/// check whose result is the newer version announced, without the white space around it, or
/// none. No task (an invalid future) when none is due. The date is saved before the check
/// starts; the worker reads nothing the main thread may change, and formats nothing: the
/// caller makes the line.
std::future<std::optional<std::string>> Notice();
std::future<std::optional<std::string>> Notice(const UpdatePorts& ports);

/// True while a notice's worker may still run: the process must then end without
/// destroying what the worker uses.
bool NoticeRunning();

}  // namespace TalvoCli::SelfInstall
