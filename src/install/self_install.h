#pragma once
// The install and uninstall commands and the install offer of a double-clicked program. All
// of them first find the install place; without one (always on POSIX) there is nothing to do.
// Whenever the desktop application is detected they leave the place to it and only say so.
#include <functional>
#include <optional>
#include <string>

namespace TalvoCli::SelfInstall {

/// "self_no_place" on standard error; gives 3.
int NoPlace();

/// What Install relies on besides the install place: the check of the copy it is about to
/// put in place, and the running program's version. Real() is this build's.
struct InstallPorts {
  std::function<std::optional<std::string>(const std::string& path)> SelfCheck;
  std::string version;

  static InstallPorts Real();
};

/// Installs the running program for this user, or upgrades the installed copy: 0 done or
/// nothing to do, 1 refused or failed, 3 no install place. A failure inside the changes puts
/// back what it changed; what could not be put back is named on standard error. Failures
/// before the changes (reading the registry) pass on.
int Install();
int Install(const InstallPorts& ports);

/// What Uninstall removes besides the install place: the stored login and the data folder
/// (which holds the settings file). Real() is this platform's.
struct UninstallPorts {
  std::function<void()> DeleteLogin;
  std::function<std::optional<std::string>()> DataFolder;

  static UninstallPorts Real();
};

/// Signs out when signed in (a sign-out the server did not confirm is a warning; a service
/// error raised by it passes on before anything is removed), then removes the stored login,
/// the settings, the PATH entry, the uninstall entry and the program. 0, 1 (the desktop
/// application owns the place) or 3. Nothing here is guarded: a failure passes on.
int Uninstall(const std::function<bool()>& isSignedIn, const std::function<bool()>& signOut);
int Uninstall(const std::function<bool()>& isSignedIn, const std::function<bool()>& signOut,
              const UninstallPorts& ports);

/// What the double-click offer reads of the console, and the install it runs.
struct OfferPorts {
  std::function<bool()> InputRedirected;
  /// How many processes share the console (GetConsoleProcessList with room for 4).
  std::function<int()> ConsoleProcesses;
  /// One answer line, none at the end of input.
  std::function<std::optional<std::string>()> ReadAnswer;
  std::function<int()> Install;
  std::string version;

  static OfferPorts Real();
};

/// Asks whether to install when the program was started alone on its console (by a
/// double-click) from a copy that is not installed and not older than the installed one;
/// runs Install on yes. Never fails: the interactive session follows whatever happens.
void OfferOnDoubleClick();
void OfferOnDoubleClick(const OfferPorts& ports);

/// True for the end of input and for "", "o", "oui", "y", "yes" in any case, byte-order
/// marks and surrounding white space aside.
bool AcceptsOffer(const std::optional<std::string>& answer);

}  // namespace TalvoCli::SelfInstall
