#include "install/update.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "install/aside.h"
#include "install/place.h"
#include "install/self_check.h"
#include "install/self_install.h"
#include "install/swap.h"
#include "install/version_rule.h"
#include "platform/files.h"
#include "service/api.h"
#include "shell/config.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "text/unicode.h"

namespace TalvoCli::SelfInstall {
namespace {

constexpr std::string_view ManifestPath = "/talvo-desktop/version.json";

std::atomic<int>& RunningWorkers() {
  static std::atomic<int>* running = new std::atomic<int>(0);  // read until the process ends
  return *running;
}

std::optional<std::int32_t> DownloadToNewFile(const std::string& url, const std::string& path) {
  Platform::OpenFile file;
  if (const Platform::FileStatus failed = Platform::OpenFile::CreateNewUnshared(path, file)) {
    throw std::runtime_error("cannot create the download file: " + failed->text);
  }
  const auto write = [&file](std::string_view chunk) {
    if (const Platform::FileStatus failed = file.Write(chunk)) {
      throw std::runtime_error("cannot write the download file: " + failed->text);
    }
  };
  std::optional<Win32::Response> response;
  try {
    response = Win32::Exchange("GET", url, std::string("Cache-Control: no-cache\r\n"), std::nullopt, write,
                               DownloadLimit);
  } catch (...) {
    file.Close();
    throw;
  }
  if (const Platform::FileStatus failed = file.Close()) {
    throw std::runtime_error("cannot write the download file: " + failed->text);
  }
  if (!response) return std::nullopt;
  return response->Status;
}

std::string UtcToday() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{days};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// "url" of the manifest: a path on the service's own origin, never another host.
bool IsServicePath(const std::string& url) { return !url.empty() && url[0] == '/' && !url.starts_with("//"); }

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<Offer> OfferOf(const Json& document, const std::string& origin) {
  const Json* terminal = document.contains("terminal") && document["terminal"].is_object() ? &document["terminal"] : nullptr;
  if (terminal == nullptr) return std::nullopt;
  const auto text = [](const Json& object, const char* name) -> std::optional<std::string> {
    if (!object.contains(name) || !object[name].is_string()) return std::nullopt;
    return object[name].get<std::string>();
  };
  const std::optional<std::string> latest = text(document, "latest");
  const std::optional<std::string> url = text(*terminal, "url");
  const std::optional<std::string> sha256 = text(*terminal, "sha256");
  const Json* size = terminal->contains("size") ? &(*terminal)["size"] : nullptr;
  if (!latest || !url || !sha256 || size == nullptr || !size->is_number_integer()) return std::nullopt;
  Talvo::VersionRule::ParseVersion(*latest);  // throws for no version
  const std::string digest = Lower(*sha256);
  if (!IsServicePath(*url) || digest.size() != 64 || !IsHex(digest)) return std::nullopt;
  // A size too large for a signed 64-bit integer is out of range as well.
  if (size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(DownloadLimit)) {
    return std::nullopt;
  }
  const std::int64_t bytes = size->get<std::int64_t>();
  if (bytes < 1 || bytes > DownloadLimit) return std::nullopt;
  return Offer{*latest, origin + *url, digest, bytes};
}

void Print(std::string_view key, std::initializer_list<std::string_view> args = {}) {
  Out::Line(Messages::T(key, args));
}

// Moves the previous executable back over the new one, which goes back to the side file.
// When the previous one cannot come back, the new one stays in place.
void PutBack(const Place& place, const std::string& aside, const std::string& side) {
  Platform::InstallHost& host = Host();
  host.MoveNew(place.Exe, side);
  try {
    host.MoveNew(aside, place.Exe);
  } catch (...) {
    host.MoveNew(side, place.Exe);
    throw;
  }
}

enum class Applied { Done, NothingChanged, EntryNotWritten, ExeMissing };

struct Outcome {
  Applied applied = Applied::NothingChanged;
  std::string inPlace;  // the version of the executable in place when the entry was not written
  Leftovers left;       // where the previous executable is when neither file could go in place
};

// Neither file is in place and the new one is about to be deleted with the side file: the
// previous one must not wait where the next sweep deletes it.
Outcome Missing(const Place& place, const std::string& aside, bool entryWritten) {
  Outcome outcome{Applied::ExeMissing, {}, {}};
  outcome.left.entry = entryWritten;
  KeepPrevious(place, aside, outcome.left);
  return outcome;
}

// Replace, then the entry. The previous executable is disposed of only once the entry
// holds the new version: when the entry cannot be written, the previous executable and its
// entry are put back, so that a failure never leaves the new file without its entry.
Outcome Apply(const Place& place, const std::string& side, const Offer& offer) {
  Platform::InstallHost& host = Host();
  const std::string aside = MoveAside(place, place.Exe, false);
  try {
    host.MoveNew(side, place.Exe);
  } catch (...) {
    try {
      host.MoveNew(aside, place.Exe);
    } catch (const std::exception&) {
      return Missing(place, aside, false);
    }
    throw;
  }
  try {
    WriteEntry(place, offer.Latest);
  } catch (const std::exception&) {
    const std::string previous = place.Installed.value_or("0");
    try {
      PutBack(place, aside, side);
    } catch (const std::exception&) {
      if (host.FileExists(place.Exe)) {
        Dispose(aside);
        return {Applied::EntryNotWritten, offer.Latest, {}};
      }
      // Neither file is in place: the previous one goes back, else where no sweep deletes it.
      try {
        host.MoveNew(aside, place.Exe);
      } catch (const std::exception&) {
        return Missing(place, aside, true);
      }
      return {Applied::EntryNotWritten, previous, {}};
    }
    try {
      WriteEntry(place, previous);
    } catch (const std::exception&) {
      return {Applied::EntryNotWritten, previous, {}};
    }
    return {Applied::NothingChanged, {}, {}};
  }
  Dispose(aside);
  return {Applied::Done, {}, {}};
}

}  // namespace

UpdatePorts UpdatePorts::Real() {
  UpdatePorts ports;
  ports.send = [](const std::string& url, const std::string& headers) {
    return Win32::Send("GET", url, headers, std::nullopt);
  };
  ports.download = DownloadToNewFile;
  ports.check = [](const std::string& path, const Offer& offer) { return Check(path, offer); };
  ports.today = UtcToday;
  ports.origin = std::string(Api::Origin);
  return ports;
}

std::optional<Offer> ReadOffer() { return ReadOffer(UpdatePorts::Real()); }

std::optional<Offer> ReadOffer(const UpdatePorts& ports) {
  try {
    const std::optional<Win32::Response> response =
        ports.send(ports.origin + std::string(ManifestPath), "Accept: application/json\r\n");
    if (!response || response->Status != 200) return std::nullopt;
    const std::optional<Json> document = Api::Parse(response->Body);
    if (!document || !document->is_object()) return std::nullopt;
    return OfferOf(*document, ports.origin);
  } catch (...) {
    return std::nullopt;
  }
}

int Update() { return Update(UpdatePorts::Real()); }

int Update(const UpdatePorts& ports) {
  const std::optional<Place> located = Locate();
  if (!located) return NoPlace();
  const Place& place = *located;
  Platform::InstallHost& host = Host();
  if (place.AppVersion) {
    Print(host.FileExists(place.Exe) ? "update_with_app" : "install_app_without_terminal", {*place.AppVersion});
    return 0;
  }
  SweepLeftovers(place);
  if (!place.Installed || !host.FileExists(place.Exe)) {
    Out::Error(Messages::T("update_not_installed"));
    return 1;
  }
  const std::optional<Offer> offer = ReadOffer(ports);
  if (!offer) {
    Out::Error(Messages::T("update_unavailable"));
    return 1;
  }
  if (Compare(offer->Latest, *place.Installed) <= 0) {
    Print("up_to_date", {*place.Installed});
    return 0;
  }
  const std::string side = place.Exe + ".download-" + host.NewGuidHex();
  std::optional<std::string> err;
  Outcome applied;
  try {
    const std::optional<std::int32_t> status = ports.download(offer->Url, side);
    if (!status || *status != 200) err = "update_unavailable";
    if (!err) err = ports.check(side, *offer);
    if (!err) applied = Apply(place, side, *offer);
    if (applied.applied == Applied::NothingChanged && !err) err = "update_failed";
  } catch (const std::exception&) {
    if (!err) err = "update_failed";
  }
  TryDelete(side);
  if (applied.applied == Applied::ExeMissing) {
    Out::Error(Messages::T("update_failed_partly"));
    ReportLeftovers(place, applied.left, offer->Latest);
    return 1;
  }
  if (applied.applied == Applied::EntryNotWritten) {
    Out::Error(Messages::T("update_entry_failed", {applied.inPlace}));
    return 1;
  }
  if (err) {
    Out::Error(Messages::T(*err));
    return 1;
  }
  Print("updated", {*place.Installed, offer->Latest});
  return 0;
}

std::future<std::optional<std::string>> Notice() { return Notice(UpdatePorts::Real()); }

std::future<std::optional<std::string>> Notice(const UpdatePorts& ports) {
  std::optional<Place> place;
  try {
    place = Locate();
  } catch (const std::exception&) {
    return {};
  }
  if (!place || place->AppVersion || !place->Installed || !place->SelfIsInstalled()) return {};
  const std::string today = ports.today();
  if (Config::UpdateChecked == today) return {};
  Config::UpdateChecked = today;
  try {
    Config::Save();
  } catch (const std::exception&) {
    // The next run checks again.
  }
  std::promise<std::optional<std::string>> promise;
  std::future<std::optional<std::string>> result = promise.get_future();
  RunningWorkers().fetch_add(1);
  try {
    std::thread([promise = std::move(promise), ports, installed = *place->Installed]() mutable {
      try {
        const std::optional<Offer> offer = ReadOffer(ports);
        // The offer keeps the white space the version rule allows around the version; a line
        // end there must not break the notice's line.
        promise.set_value(offer && Compare(offer->Latest, installed) > 0
                              ? std::optional<std::string>(Unicode::Trim(offer->Latest))
                              : std::nullopt);
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
      RunningWorkers().fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    RunningWorkers().fetch_sub(1);
    return {};
  }
  return result;
}

bool NoticeRunning() { return RunningWorkers().load() > 0; }

}  // namespace TalvoCli::SelfInstall
