#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + " (error " + std::to_string(::GetLastError()) + ")";
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

std::string MakeFolders(const std::string& folder) {
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '\\' && folder[end] != '/') continue;
    const std::string part = folder.substr(0, end);
    if (part.size() <= 3 && part.find(':') != std::string::npos) continue;  // "C:" or "C:\"
    if (part.size() >= 2 && part[0] == '\\' && part[1] == '\\' &&
        std::count(part.begin(), part.end(), '\\') < 4) {
      continue;  // the server and share of a network path
    }
    if (!::CreateDirectoryW(Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Failure("cannot create", part);
    }
  }
  return {};
}

std::string AtomicWrite(const std::string& path, std::string_view bytes) {
  const std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
  {
    Handle file{::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return Failure("cannot create a file beside", path);
    while (!bytes.empty()) {
      DWORD done = 0;
      const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
      if (!::WriteFile(file.h, bytes.data(), chunk, &done, nullptr)) {
        const std::string failure = Failure("cannot write", path);
        ::CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        ::DeleteFileW(Wide(temp).c_str());
        return failure;
      }
      bytes.remove_prefix(done);
    }
    ::FlushFileBuffers(file.h);
  }
  if (!::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = Failure("cannot replace", path);
    ::DeleteFileW(Wide(temp).c_str());
    return failure;
  }
  return {};
}

}  // namespace TalvoCli::Platform
