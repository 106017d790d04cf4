#include "shell/program.h"

#include <algorithm>
#include <exception>

#include "course/assistant.h"
#include "course/places.h"
#include "install/update.h"
#include "install/self_install.h"
#include "platform/console.h"
#include "service/api.h"
#include "service/api_error.h"
#include "service/keyring.h"
#include "shell/config.h"
#include "shell/commands.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/repl.h"

namespace TalvoCli::Program {

// An empty TALVO_VERSION stands for a build that carries no version.
const std::string_view Version = sizeof(TALVO_VERSION) > 1 ? TALVO_VERSION : "0";

bool JsonOut = false;

Api* Service = nullptr;

TalvoCli::Places* Places = nullptr;
Node* Here = nullptr;

// A saved location that no longer resolves leaves the place at the root, silently.
void RestoreLocation() {
  if (!Config::Location) return;
  try {
    Here = &Places->Resolve(Places->Root, *Config::Location);
  } catch (const ApiError&) {
  }
}

namespace {

// The sole words that manage the program itself: install, uninstall and update.
int SelfInstallCommand(const std::string& word) {
  if (word == "install") return SelfInstall::Install();
  if (word == "uninstall") {
    return SelfInstall::Uninstall([] { return Service->LoggedIn(); }, [] { return Service->Logout(); });
  }
  return SelfInstall::Update();
}

bool IsSelfInstallWord(const std::string& word) {
  return word == "install" || word == "uninstall" || word == "update";
}

// One request to the assistant from the command line: every word but "--yes", which
// confirms in advance.
int Ask(std::span<const std::string> words) {
  std::string request;
  bool yes = false, first = true;
  for (const std::string& word : words) {
    if (word == "--yes") {
      yes = true;
      continue;
    }
    if (!first) request += ' ';
    request += word;
    first = false;
  }
  return Turn(request, false, yes);
}

int Dispatch(std::vector<std::string>& words) {
  if (words.empty()) {
    SelfInstall::OfferOnDoubleClick();
    return Repl();
  }
  const std::string& first = words.front();
  if (words.size() == 1 && IsSelfInstallWord(first)) {
    return SelfInstallCommand(first);
  }
  if (first == "--version") {
    Out::Line("talvo " + std::string(Version));
    return 0;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    Out::Line(Messages::T("usage"));
    return 0;
  }
  if (first == "-p") {
    if (words.size() == 1) return Usage();
    return Ask(std::span(words).subspan(1));
  }
  RestoreLocation();
  return Command(words, false);
}

}  // namespace

GlobalOptions TakeGlobalOptions(std::vector<std::string>& words) {
  GlobalOptions options;
  for (;;) {
    auto o = std::find(words.begin(), words.end(), "-o");
    if (o == words.end() || o + 1 == words.end() || *(o + 1) != "json") break;
    options.json = true;
    words.erase(o, o + 2);
  }
  auto lang = std::find(words.begin(), words.end(), "--lang");
  if (lang != words.end() && lang + 1 != words.end()) {
    options.lang = *(lang + 1) == "fr" ? "fr" : "en";
    words.erase(lang, lang + 2);
  }
  return options;
}

int Main(std::vector<std::string> words) {
  Platform::RestrictLibrarySearch();
  // Without a console (pipes) the switch fails; output is UTF-8 all the same.
  Platform::SwitchConsoleToUtf8();

  Config::Load();
  Messages::SetLang(Config::Language);

  const GlobalOptions options = TakeGlobalOptions(words);
  if (options.json) JsonOut = true;
  if (options.lang) Messages::SetLang(options.lang);

  MakeService();

  ResetCourseContext();

  try {
    return Dispatch(words);
  } catch (const ApiError& error) {
    return Fail(error);
  } catch (const std::exception& error) {
    // Only service errors have messages of their own; anything else still ends the command
    // in order, never as an abort.
    Out::Error(std::string("talvo: ") + error.what());
    return 1;
  }
}

void MakeService() {
  std::optional<Json> login = Api::Parse(Keyring::Load());
  if (login && !login->is_object()) login.reset();
  if (Service == nullptr) {
    Service = new Api(std::move(login));
  } else {
    Service->Login = std::move(login);
  }
}

void ResetCourseContext() {
  // The old cache goes with everything it made; Here moves to the new root with it.
  delete Places;
  Places = new TalvoCli::Places(*Service);
  Here = &Places->Root;
}

int Usage() {
  Out::Error(Messages::T("usage"));
  return 1;
}

void PrintJson(const std::optional<Json>& node) {
  Out::Line(node ? JsonText::WriteRelaxed(*node) : std::string("null"));
}

void ResetState() {
  JsonOut = false;
  Messages::SetLang(std::string("en"));
}

}  // namespace TalvoCli::Program
