#include <exception>

#include "install/place.h"
#include "install/self_install.h"
#include "platform/terminal.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"
#include "shell/repl.h"
#include "text/unicode.h"

namespace TalvoCli::SelfInstall {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Whether this start deserves the question: a copy that is neither the installed one nor
// older than it, in a place the desktop application does not own.
bool WorthOffering(const std::string& own) {
  std::optional<Place> place;
  try {
    place = Locate();
  } catch (const std::exception&) {
    return false;
  }
  if (!place || place->AppVersion || place->SelfIsInstalled()) return false;
  if (place->Installed && Host().FileExists(place->Exe) && Compare(own, *place->Installed) <= 0) return false;
  return true;
}

}  // namespace

bool AcceptsOffer(const std::optional<std::string>& answer) {
  if (!answer) return true;
  std::string_view text = *answer;
  while (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  const std::string word = Unicode::ToLower(Unicode::Trim(text));
  return word.empty() || word == "o" || word == "oui" || word == "y" || word == "yes";
}

OfferPorts OfferPorts::Real() {
  return {Platform::Terminal::InputRedirected, Platform::Terminal::ConsoleProcessCount, Program::ReadAnswerLine,
          [] { return SelfInstall::Install(); }, std::string(Program::Version)};
}

void OfferOnDoubleClick() { OfferOnDoubleClick(OfferPorts::Real()); }

void OfferOnDoubleClick(const OfferPorts& ports) {
  // Started from a prompt, the console has the shell too: only a double-click leaves the
  // program alone on its own console.
  if (ports.InputRedirected() || ports.ConsoleProcesses() != 1) return;
  if (!WorthOffering(ports.version)) return;
  Out::Raw(Messages::T("install_prompt"));
  Out::Flush();
  if (!AcceptsOffer(ports.ReadAnswer())) return;
  try {
    ports.Install();
  } catch (const std::exception& error) {
    // The session follows all the same; the failure is said as the shell says it.
    Out::Error(std::string("talvo: ") + error.what());
  }
}

}  // namespace TalvoCli::SelfInstall
