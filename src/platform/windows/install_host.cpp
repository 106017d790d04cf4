/*
 * Implements the installer's host interface over Win32. Paths cross the boundary as UTF-8 and are
 * converted to UTF-16 for each call by Wide, then back by Narrow. Failing file operations throw
 * FileError through Throw, which reads the thread's last error, so it must run straight after the
 * failed call. Lookups such as LocalAppData, SelfPath and FullPath report failure by an empty
 * optional or by returning their input instead. One WindowsHost instance, reached through Real,
 * serves every caller.
 */
#include "platform/install_host.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Reinterprets the wchar_t units as char16_t, which holds because wchar_t is 16 bits on Windows;
// length counts units, not bytes.
std::string Narrow(const wchar_t* wide, std::size_t length) {
  return Utf::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide), length));
}

// The last error is read before the message is built, since string work may change it; access
// denied maps to AccessDenied, every other code to Io, and the number is appended.
[[noreturn]] void Throw(const std::string& what) {
  const DWORD error = ::GetLastError();
  throw FileError(error == ERROR_ACCESS_DENIED ? FileError::Kind::AccessDenied : FileError::Kind::Io,
                  what + " (error " + std::to_string(error) + ")");
}

class WindowsHost final : public InstallHost {
 public:
  std::shared_ptr<RegistryRoot> CurrentUserHive() override { return Platform::CurrentUserHive(); }

  std::optional<std::string> LocalAppData() override {
    PWSTR path = nullptr;
    std::optional<std::string> result;
    // The shell allocates the folder string, which is freed below whether or not the call
    // succeeded; after a failure a null pointer reaches CoTaskMemFree, which accepts it.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path != nullptr) {
      result = Narrow(path, std::wcslen(path));
    }
    ::CoTaskMemFree(path);
    return result;
  }

  std::optional<std::string> SelfPath() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;
      // A result equal to the buffer size means the path was cut short, so the buffer doubles
      // (260, 520, 1040, and so on) and the call repeats; zero means failure.
      if (length < buffer.size()) return FullPath(Narrow(buffer.data(), length));
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string FullPath(const std::string& path) override {
    const std::wstring wide = Wide(path);
    // Asked with no buffer, the call returns the size needed including the terminator; the second
    // call returns the length without it, so a result of size or more, or zero, falls back to the
    // unresolved input.
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> buffer(size);
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
    return length == 0 || length >= size ? path : Narrow(buffer.data(), length);
  }

  std::string Join(const std::string& folder, const std::string& name) override { return JoinPath(folder, name); }

  bool FileExists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    // A missing path and a folder both give false here; FolderExists mirrors this for folders.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  bool FolderExists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  void MakeFolders(const std::string& folder) override {
    const std::string failure = Platform::MakeFolders(folder);
    if (!failure.empty()) Throw(failure);  // the last error is still the failed call's
  }
  void CopyNew(const std::string& from, const std::string& to) override {
    // TRUE makes the copy fail when the target exists, so nothing is overwritten.
    if (!::CopyFileW(Wide(from).c_str(), Wide(to).c_str(), TRUE)) Throw("cannot copy to " + to);
  }
  void MoveNew(const std::string& from, const std::string& to) override {
    // Flags 0 neither replaces an existing target nor copies across volumes.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) Throw("cannot move to " + to);
  }
  void Delete(const std::string& path) override {
    if (!::DeleteFileW(Wide(path).c_str())) Throw("cannot delete " + path);
  }
  // Moving to no destination schedules deletion at the next restart; failure is reported as false,
  // not thrown.
  bool DeleteAtRestart(const std::string& path) override {
    return ::MoveFileExW(Wide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  }
  // Entries returns files and folders alike; Files keeps only files that match the pattern.
  std::vector<std::string> Entries(const std::string& folder) override { return List(folder, "*", false); }
  std::vector<std::string> Files(const std::string& folder, const std::string& pattern) override {
    return List(folder, pattern, true);
  }
  void RemoveEmptyFolder(const std::string& folder) override {
    if (!::RemoveDirectoryW(Wide(folder).c_str())) Throw("cannot remove " + folder);
  }
  std::int64_t FileLength(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &facts)) Throw("cannot examine " + path);
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    return (static_cast<std::int64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  }
  std::string NewGuidHex() override { return Platform::NewGuidHex(); }

 private:
  static std::vector<std::string> List(const std::string& folder, const std::string& pattern, bool filesOnly) {
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(Wide(JoinPath(folder, pattern)).c_str(), &found);
    std::vector<std::string> names;
    // Any failure other than an empty match throws.
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;  // nothing matches
      Throw("cannot list " + folder);
    }
    do {
      const std::wstring name = found.cFileName;
      // The folder's own and parent entries are always skipped.
      if (name == L"." || name == L"..") continue;
      if (filesOnly && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      names.push_back(Narrow(name.c_str(), name.size()));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
  }
};

}  // namespace

InstallHost& InstallHost::Real() {
  static WindowsHost* host = new WindowsHost();  // never destroyed, so it outlives every late caller
  return *host;
}

}  // namespace TalvoCli::Platform
