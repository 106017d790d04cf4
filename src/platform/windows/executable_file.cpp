/*
 * Gives facts about a file for checking an executable: its length, the SHA-256 of its bytes, and
 * the FileVersion and OriginalFilename texts of its version resource. UTF-8 paths are widened for
 * the wide Windows calls. Failing file calls throw std::system_error with GetLastError's number,
 * and failing hash calls throw std::runtime_error. Sha256 and Handle release what they hold on
 * leaving scope, so a throw in the middle of a read leaks nothing.
 */
#include "platform/executable_file.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// Reads GetLastError itself, so it must be called straight after the failing call, before anything
// else can change the thread's last error.
[[noreturn]] void Throw(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// A BCrypt SHA-256 hash object, released on every path.
class Sha256 {
 public:
  Sha256() {
    // A constructor that throws runs no destructor, so Release is called by hand here to close the
    // provider when only the hash object failed.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      Release();
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~Sha256() { Release(); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const void* bytes, ULONG size) {
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(bytes)), size, 0))) {
      throw std::runtime_error("SHA-256 failed");
    }
  }
  // Returns the 32 raw digest bytes, not hexadecimal text.
  std::string Finish() {
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest, sizeof digest, 0))) throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  }

 private:
  // Nulling both handles makes a second call do nothing.
  void Release() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    hash_ = nullptr;
    algorithm_ = nullptr;
  }
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Builds the query from four lower-case hexadecimal digits each of language and code page: 0x0409
// and 0x04B0 with "FileVersion" give \StringFileInfo\040904b0\FileVersion. Gives none when that
// entry is absent.
std::optional<std::string> Entry(const std::vector<BYTE>& block, WORD language, WORD codePage, const char* name) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring query = L"\\StringFileInfo\\";
  for (const WORD word : {language, codePage}) {
    for (int shift = 12; shift >= 0; shift -= 4) query.push_back(kDigits[(word >> shift) & 0xF]);
  }
  query += L"\\";
  // Each byte of the name is widened on its own; both names passed below are plain ASCII.
  for (const char* c = name; *c != '\0'; ++c) query.push_back(static_cast<wchar_t>(*c));
  void* text = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), query.c_str(), &text, &length) || text == nullptr) return std::nullopt;
  // The length counts characters and may include the terminating null.
  const auto* chars = static_cast<const char16_t*>(text);
  std::u16string_view value(chars, length);
  while (!value.empty() && value.back() == u'\0') value.remove_suffix(1);
  return Utf::FromUtf16(value);
}

}  // namespace

std::int64_t FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &facts)) Throw("cannot examine " + path);
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  return (static_cast<std::int64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
}

std::string FileSha256(const std::string& path) {
  Handle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) Throw("cannot open " + path);
  Sha256 hash;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) Throw("cannot read " + path);
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    hash.Add(buffer, got);
  }
  return hash.Finish();
}

VersionTexts ReadVersionTexts(const std::string& path) {
  const std::wstring name = Wide(path);
  // Checked first so a missing or unreachable file throws instead of being taken for a file
  // without a version resource.
  if (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) Throw("cannot examine " + path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) {
    const DWORD error = ::GetLastError();
    // No version resource at all: both entries are missing.
    if (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
        error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT || error == ERROR_SUCCESS) {
      return {};
    }
    Throw("cannot read the version of " + path);
  }
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoW(name.c_str(), 0, size, block.data())) Throw("cannot read the version of " + path);
  // The first language and code page the resource lists; US English in Unicode when it
  // lists none.
  WORD language = 0x0409;
  WORD codePage = 0x04B0;
  void* translations = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translations, &length) &&
      translations != nullptr && length >= 2 * sizeof(WORD)) {
    language = static_cast<const WORD*>(translations)[0];
    codePage = static_cast<const WORD*>(translations)[1];
  }
  return {Entry(block, language, codePage, "FileVersion"), Entry(block, language, codePage, "OriginalFilename")};
}

}  // namespace TalvoCli::Platform
