// Drives the stored login, the per-user lock and the identity helpers of the real program,
// one sub-command per run, one exact line of output each, for the end-to-end driver:
//   save <text> | save-hex <hex> | save-size <n>   "saved", or the failure's message
//   save-foreign <user> <hex>   writes the entry as another program would: "saved"
//   load                        "none" or "login <text>"
//   user-name                   the entry's user name or "none" (Windows)
//   delete                      "deleted" or "absent"
//   sid | process-sid <pid>|self | owner-sid <path>   the SID text or "none"
//   data-folder                 the data folder's path or "none"
//   jam-store | unjam-store     makes Wine's credential store refuse writes, and mends it
//   hold <seconds>              takes the lock, prints "held", keeps it that long
//   die-holding                 takes the lock, prints "held", ends without releasing it
//   squat <seconds>             takes the lock's name with an object of another kind (Windows)
//   coordinate [--wait-ms N] [--fail]   "ran", the ApiError code, or "error: <message>";
//                               with --fail, then "lock free" or "lock held"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/data_folder.h"
#include "platform/identity.h"
#include "platform/user_lock.h"
#include "service/api_error.h"
#include "service/keyring.h"
#include "probe.h"

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#undef CredDelete  // the header's A/W switch would rename Keyring::CredDelete
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace TalvoCli;

using TalvoProbe::Print;

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string OrNone(const std::optional<std::string>& text) { return text ? *text : "none"; }

int SaveLogin(const std::string& login) {
  try {
    Keyring::Save(login);
    Print("saved");
    return 0;
  } catch (const std::exception& e) {
    Print(e.what());
    return 1;
  }
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Whether another thread can take the lock at once: this thread would just count up the
// Windows mutex again, so the check must come from elsewhere.
bool LockIsFree() {
  bool free = false;
  std::thread([&] {
    Platform::UserLock lock;
    free = lock.Acquire(OrNone(Win32::CurrentSid()), std::chrono::milliseconds(0)) ==
           Platform::LockStatus::Acquired;
  }).join();
  return free;
}

int Coordinate(const std::vector<std::string>& args) {
  bool fail = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fail") fail = true;
    if (args[i] == "--wait-ms" && i + 1 < args.size()) {
      Keyring::SetLockWait(std::chrono::milliseconds(std::stoll(args[++i])));
    }
  }
  int code = 0;
  try {
    Keyring::Coordinate([&] {
      if (fail) throw std::runtime_error("boom");
      Print("ran");
    });
  } catch (const ApiError& e) {
    Print(e.Code);
    code = 1;
  } catch (const std::exception& e) {
    Print(std::string("error: ") + e.what());
    code = 1;
  }
  if (fail) Print(LockIsFree() ? "lock free" : "lock held");
  return code;
}

#ifdef _WIN32

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = Utf::ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// As another program would write it: its own user name, a comment, session persistence.
int SaveForeign(const std::string& user, const std::string& bytes) {
  std::wstring target = Wide(std::string(Keyring::Target));
  std::wstring name = Wide(user);
  std::wstring comment = L"written elsewhere";
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  record.TargetName = target.data();
  record.Comment = comment.data();
  record.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  record.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  record.Persist = CRED_PERSIST_SESSION;
  record.UserName = name.data();
  if (!::CredWriteW(&record, 0)) {
    Print("error " + std::to_string(::GetLastError()));
    return 1;
  }
  Print("saved");
  return 0;
}

std::optional<std::string> UserNameOfEntry() {
  PCREDENTIALW record = nullptr;
  if (!::CredReadW(Wide(std::string(Keyring::Target)).c_str(), CRED_TYPE_GENERIC, 0, &record)) {
    return std::nullopt;
  }
  std::optional<std::string> user;
  if (record->UserName != nullptr) {
    user = Utf::FromUtf16(reinterpret_cast<const char16_t*>(record->UserName));
  }
  ::CredFree(record);
  return user;
}

std::optional<std::string> OwnerOfFile(const std::string& path) {
  HANDLE file = ::CreateFileW(Wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> owner = Win32::OwnerSid(reinterpret_cast<Win32::NativeHandle>(file));
  ::CloseHandle(file);
  return owner;
}

// Wine keeps the entries under this key, encrypted with its value "EncryptionKey"; with a type
// other than binary every write fails (as a blob over 2,560 bytes does on Windows, which Wine
// accepts). The bytes stay, so mending the type makes the old entries readable again.
int JamStore(bool jam) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Credential Manager", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    Print("no store");
    return 1;
  }
  BYTE bytes[64];
  DWORD type = 0, size = sizeof bytes;
  LSTATUS rc = ::RegQueryValueExW(key, L"EncryptionKey", nullptr, &type, bytes, &size);
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, L"EncryptionKey", 0, jam ? REG_NONE : REG_BINARY, bytes, size);
  }
  ::RegCloseKey(key);
  Print(rc == ERROR_SUCCESS ? (jam ? "jammed" : "mended") : "error " + std::to_string(rc));
  return rc == ERROR_SUCCESS ? 0 : 1;
}

std::uint32_t OwnProcessId() { return ::GetCurrentProcessId(); }

int Squat(double seconds) {
  const std::string name = "Global\\Ostrelle.Terminal." + OrNone(Win32::CurrentSid()) + "." +
                           std::string(Keyring::Target);
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
  if (event == nullptr) return 1;
  Print("held");
  Sleep(seconds);
  ::CloseHandle(event);
  return 0;
}

#else

// The store is a plain file here: another program writes it directly.
int SaveForeign(const std::string&, const std::string& bytes) {
  const std::optional<std::string> folder = Platform::DataFolder();
  if (!folder) return 1;
  std::filesystem::create_directories(*folder);
  std::ofstream out(Platform::JoinPath(*folder, "terminal.login"), std::ios::binary);
  out << bytes;
  out.close();
  Print(out ? "saved" : "error");
  return out ? 0 : 1;
}

std::optional<std::string> UserNameOfEntry() { return std::nullopt; }  // no user names here

std::optional<std::string> OwnerOfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> owner = Win32::OwnerSid(fd);
  ::close(fd);
  return owner;
}

int Squat(double) { return 1; }  // a directory in the lock file's place does it here

int JamStore(bool) { return 1; }  // the file store is jammed by a file-size limit instead

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(::getpid()); }

#endif

int Main(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  const std::string arg1 = args.size() > 1 ? args[1] : "";
  const std::string arg2 = args.size() > 2 ? args[2] : "";
  if (command == "save") return SaveLogin(arg1);
  if (command == "save-hex") return SaveLogin(FromHex(arg1));
  if (command == "save-size") return SaveLogin(std::string(std::stoul(arg1), 'x'));
  if (command == "save-foreign") return SaveForeign(arg1, FromHex(arg2));
  if (command == "load") {
    const std::optional<std::string> login = Keyring::Load();
    Print(login ? "login " + *login : "none");
    return 0;
  }
  if (command == "data-folder") {
    Print(OrNone(Platform::DataFolder()));
    return 0;
  }
  if (command == "user-name") {
    Print(OrNone(UserNameOfEntry()));
    return 0;
  }
  if (command == "delete") {
    Print(Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0) ? "deleted" : "absent");
    return 0;
  }
  if (command == "sid") {
    Print(OrNone(Win32::CurrentSid()));
    return 0;
  }
  if (command == "process-sid") {
    const auto id = arg1 == "self" ? OwnProcessId() : static_cast<std::uint32_t>(std::stoul(arg1));
    Print(OrNone(Win32::ProcessSid(id)));
    return 0;
  }
  if (command == "owner-sid") {
    Print(OrNone(OwnerOfFile(arg1)));
    return 0;
  }
  if (command == "hold" || command == "die-holding") {
    try {
      Keyring::Coordinate([&] {
        Print("held");
        if (command == "die-holding") std::_Exit(0);  // no release, no clean-up
        Sleep(std::stod(arg1));
      });
      return 0;
    } catch (const ApiError& e) {
      Print(e.Code);
      return 1;
    }
  }
  if (command == "squat") return Squat(std::stod(arg1));
  if (command == "jam-store" || command == "unjam-store") return JamStore(command == "jam-store");
  if (command == "coordinate") return Coordinate({args.begin() + 1, args.end()});
  Print("unknown sub-command");
  return 2;
}

}  // namespace

TALVO_PROBE_MAIN(Main)
