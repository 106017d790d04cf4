#include "install/aside.h"
#include "install/self_install.h"
#include "install/user_path_rule.h"
#include "platform/data_folder.h"
#include "service/keyring.h"
#include "shell/messages.h"
#include "shell/out.h"

namespace TalvoCli::SelfInstall {
namespace {

namespace PathRule = Talvo::UserPathRule;
using Messages::T;

constexpr const char* SettingsFileName = "terminal.json";

}  // namespace

UninstallPorts UninstallPorts::Real() {
  return {[] { Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0); }, Platform::DataFolder};
}

int Uninstall(const std::function<bool()>& isSignedIn, const std::function<bool()>& signOut) {
  return Uninstall(isSignedIn, signOut, UninstallPorts::Real());
}

int Uninstall(const std::function<bool()>& isSignedIn, const std::function<bool()>& signOut,
              const UninstallPorts& ports) {
  const std::optional<Place> place = Locate();
  if (!place) return NoPlace();
  if (place->AppVersion) {
    Out::Error(T("uninstall_with_app"));
    return 1;
  }
  Platform::InstallHost& host = Host();
  if (!place->Installed && !host.FileExists(place->Exe)) {
    Out::Line(T("not_installed"));
    return 0;
  }
  SweepLeftovers(*place);
  // A service error of the sign-out ends the uninstall here, before anything is removed.
  if (isSignedIn() && !signOut()) Out::Error(T("uninstall_logout_not_done"));
  // Deleted whatever the sign-out gave: the login must not outlive the program.
  ports.DeleteLogin();
  if (const std::optional<std::string> data = ports.DataFolder()) {
    TryDelete(host.Join(*data, SettingsFileName));
    TryRemoveEmpty(*data);  // kept while anything else, such as the application's key, is in it
  }
  PathRule::SetUserPath(*place->Root, PathRule::PathWithout(PathRule::UserPath(*place->Root), place->Bin));
  // The entry goes before the program: an entry whose program is gone is still uninstalled.
  place->Root->DeleteTree(OwnEntryKey);
  if (host.FileExists(place->Exe)) MoveAside(*place, place->Exe, true);
  TryRemoveEmpty(place->Bin);
  TryRemoveEmpty(place->Folder);
  Out::Line(T("uninstalled"));
  return 0;
}

}  // namespace TalvoCli::SelfInstall
