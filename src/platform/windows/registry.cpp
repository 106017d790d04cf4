/*
 * Implements the registry interfaces on Win32 registry handles. A Root wraps a base key, either
 * the predefined current-user hive, which it never closes, or an owned subkey. It opens or creates
 * Key objects that each own and close one handle. Values are stored as UTF-16 and exchanged as
 * UTF-8; missing keys and values come back empty, and other failures throw std::system_error
 * carrying the Win32 status. SendMessageTimeout binds user32 lazily and stands apart from the key
 * types.
 */
#include "platform/registry.h"

#include <windows.h>
#undef SendMessageTimeout  // the header's A/W switch would rename ours

#include <system_error>
#include <vector>

#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  const std::u16string w = Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// The Win32 status becomes the error code in the system category, and call names the failing API.
[[noreturn]] void Throw(LSTATUS status, const char* call) {
  throw std::system_error(static_cast<int>(status), std::system_category(), call);
}

class Key final : public RegistryKey {
 public:
  explicit Key(HKEY key) : key_(key) {}
  ~Key() override { ::RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // ReadText and ReadTextExact share ReadUnits and differ only in the UTF-16 conversion they use.
  std::optional<std::string> ReadText(std::string_view name) override {
    const std::optional<std::u16string> text = ReadUnits(name);
    if (!text) return std::nullopt;
    return Utf::FromUtf16(*text);
  }

  std::optional<std::string> ReadTextExact(std::string_view name) override {
    const std::optional<std::u16string> text = ReadUnits(name);
    if (!text) return std::nullopt;
    return Utf::FromUtf16Exact(*text);
  }

  std::optional<std::uint32_t> ReadNumber(std::string_view name) override {
    DWORD kind = 0, data = 0, bytes = sizeof data;
    const LSTATUS status =
        ::RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(&data), &bytes);
    // A value too large for four bytes is not a number here and gives no value, like a missing
    // one.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) return std::nullopt;
    if (status != ERROR_SUCCESS) Throw(status, "RegQueryValueExW");
    // A four-byte value of another type, or a REG_DWORD shorter than four bytes, also gives no
    // value.
    if (kind != REG_DWORD || bytes != sizeof data) return std::nullopt;
    return data;
  }

  void SetText(std::string_view name, std::string_view text) override { SetString(name, text, REG_SZ); }
  void SetExpandText(std::string_view name, std::string_view text) override {
    SetString(name, text, REG_EXPAND_SZ);
  }

  void SetNumber(std::string_view name, std::uint32_t value) override {
    const DWORD data = value;
    const LSTATUS status = ::RegSetValueExW(key_, Wide(name).c_str(), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&data), sizeof data);
    if (status != ERROR_SUCCESS) Throw(status, "RegSetValueExW");
  }

  void DeleteValue(std::string_view name) override {
    const LSTATUS status = ::RegDeleteValueW(key_, Wide(name).c_str());
    // Deleting a value that is already gone is not an error.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Throw(status, "RegDeleteValueW");
  }

 private:
  // The value's UTF-16 units without the stored terminating nulls; none when it is missing
  // or no string.
  std::optional<std::u16string> ReadUnits(std::string_view name) {
    const std::wstring wname = Wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
      DWORD kind = 0;
      // bytes carries the buffer's capacity in and the value's size out.
      DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      // RegQueryValueExW, unlike RegGetValueW, never expands %references%.
      const LSTATUS status =
          ::RegQueryValueExW(key_, wname.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
      if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (status == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA bytes holds the size needed; the buffer becomes that many units plus
        // two, so 600 bytes gives 302 units, and the query repeats.
        buffer.resize(bytes / sizeof(wchar_t) + 2);
        continue;
      }
      if (status != ERROR_SUCCESS) Throw(status, "RegQueryValueExW");
      // Only REG_SZ and REG_EXPAND_SZ count as text; any other kind gives no value instead of
      // throwing.
      if (kind != REG_SZ && kind != REG_EXPAND_SZ) return std::nullopt;
      std::size_t length = bytes / sizeof(wchar_t);
      // The stored terminating nulls are not part of the text (they may be missing).
      while (length > 0 && buffer[length - 1] == L'\0') --length;
      return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    }
  }

  void SetString(std::string_view name, std::string_view text, DWORD kind) {
    const std::u16string units = Utf::ToUtf16Exact(text);
    const std::wstring data(units.begin(), units.end());
    // The size includes the one terminating null that c_str supplies, so 5 units are written as 12
    // bytes.
    const LSTATUS status =
        ::RegSetValueExW(key_, Wide(name).c_str(), 0, kind, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) Throw(status, "RegSetValueExW");
  }

  HKEY key_;
};

class Root final : public RegistryRoot {
 public:
  // owned decides whether the destructor closes the handle.
  Root(HKEY key, std::string name, bool owned) : key_(key), name_(std::move(name)), owned_(owned) {}
  ~Root() override {
    if (owned_) ::RegCloseKey(key_);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  std::string Name() const override { return name_; }

  std::unique_ptr<RegistryKey> Open(std::string_view subkey) override {
    HKEY key = nullptr;
    // Opened read-only; a missing subkey gives nullptr instead of an exception.
    const LSTATUS status = ::RegOpenKeyExW(key_, Wide(subkey).c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (status != ERROR_SUCCESS) Throw(status, "RegOpenKeyExW");
    return std::make_unique<Key>(key);
  }

  std::unique_ptr<RegistryKey> Create(std::string_view subkey) override {
    HKEY key = nullptr;
    // Opens the subkey, or creates it together with any missing parents, for reading and writing;
    // it never returns nullptr.
    const LSTATUS status = ::RegCreateKeyExW(key_, Wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) Throw(status, "RegCreateKeyExW");
    return std::make_unique<Key>(key);
  }

  void DeleteTree(std::string_view subkey) override {
    // Removes the subkey with all its values and descendants; a missing one is ignored.
    const LSTATUS status = ::RegDeleteTreeW(key_, Wide(subkey).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Throw(status, "RegDeleteTreeW");
  }

 private:
  HKEY key_;
  std::string name_;
  bool owned_;
};

}  // namespace

std::unique_ptr<RegistryRoot> CurrentUserHive() {
  // The predefined handle is borrowed, so this Root never closes it.
  return std::make_unique<Root>(HKEY_CURRENT_USER, std::string(CurrentUserHiveName), false);
}

std::unique_ptr<RegistryRoot> CurrentUserKeyAsRoot(std::string_view subkey, std::string_view name) {
  HKEY key = nullptr;
  // The subkey is created when missing and opened with full access; the Root owns and closes it,
  // and Name() returns name.
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(subkey).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) Throw(status, "RegCreateKeyExW");
  return std::make_unique<Root>(key, std::string(name), true);
}

bool SendMessageTimeout(std::uintptr_t window, std::uint32_t message, std::uintptr_t wordParam,
                        const char16_t* text, std::uint32_t flags, std::uint32_t timeoutMs,
                        std::uintptr_t* result) {
  // Bound by name on first use, from the system directory only: a program that never
  // changes the PATH never loads user32.
  using Fn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
  static const Fn send = [] {
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Null when user32 cannot be loaded or lacks the function; the lookup runs once and its result
    // is kept.
    return user32 == nullptr ? Fn(nullptr)
                             : reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(
                                   ::GetProcAddress(user32, "SendMessageTimeoutW")));
  }();
  DWORD_PTR answer = 0;
  // Without the function the call fails, and any result is set to zero.
  if (send == nullptr) {
    if (result != nullptr) *result = 0;
    return false;
  }
  const LRESULT sent = send(reinterpret_cast<HWND>(window), message, wordParam, reinterpret_cast<LPARAM>(text),
                            flags, timeoutMs, &answer);
  // The answer is passed back even when the send fails or times out; only a nonzero result from
  // the call counts as success.
  if (result != nullptr) *result = answer;
  return sent != 0;
}

}  // namespace TalvoCli::Platform
