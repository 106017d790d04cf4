/*
 * Sends one HTTP request through WinHTTP, which is loaded from the system folder on first use, and
 * hands the answer to a Receiver: first a Head with the status code and ETag as text, then the
 * body in pieces. Perform opens the session, connection and request in that order, each held by an
 * Owned that closes it on the way out. Before sending it sets timeouts, turns redirects off and
 * adds the caller's headers. It returns false when loading, opening or sending fails, and true
 * once an answer has arrived, whatever its status.
 */
#include "platform/http.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "text/utf.h"

namespace TalvoCli::Platform::Http {
namespace {

// WinHTTP is bound by name from the system directory on first use, so nothing links against
// it and no copy of winhttp.dll beside the executable can be picked up instead.
using Internet = void*;

// Values passed to the bound functions; Perform uses each one.
constexpr DWORD AccessTypeAutomaticProxy = 4;
constexpr DWORD FlagSecure = 0x00800000;
constexpr DWORD OptionRedirectPolicy = 88;
constexpr DWORD RedirectPolicyNever = 0;
constexpr DWORD AddRequestFlagAdd = 0x20000000;
constexpr DWORD QueryStatusCode = 19;
constexpr DWORD QueryETag = 54;

// One pointer for each WinHTTP function that Perform calls, each filled in by Bind from the loaded
// module.
struct WinHttp {
  Internet(WINAPI* Open)(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
  BOOL(WINAPI* SetTimeouts)(Internet session, int resolve, int connect, int send, int receive);
  Internet(WINAPI* Connect)(Internet session, LPCWSTR server, WORD port, DWORD reserved);
  Internet(WINAPI* OpenRequest)(Internet connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags);
  BOOL(WINAPI* SetOption)(Internet handle, DWORD option, LPVOID buffer, DWORD length);
  BOOL(WINAPI* AddRequestHeaders)(Internet request, LPCWSTR headers, DWORD length, DWORD modifiers);
  BOOL(WINAPI* SendRequest)(Internet request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                            DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
  BOOL(WINAPI* ReceiveResponse)(Internet request, LPVOID reserved);
  BOOL(WINAPI* QueryHeaders)(Internet request, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                             LPDWORD length, LPDWORD index);
  BOOL(WINAPI* ReadData)(Internet request, LPVOID buffer, DWORD toRead, LPDWORD read);
  BOOL(WINAPI* CloseHandle)(Internet handle);
};

// Stores the looked-up address, null when the name is missing, and reports whether the name was
// found.
template <class Function>
bool Bind(HMODULE module, const char* name, Function& function) {
  const FARPROC address = ::GetProcAddress(module, name);
  // Through void(*)(), which converts to any function pointer without a cast warning.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return address != nullptr;
}

const WinHttp* Load() {
  // A function-local static is built only once, even when several threads call. A failed load is
  // kept too, so later calls return nullptr without trying again.
  static const std::optional<WinHttp> api = []() -> std::optional<WinHttp> {
    const HMODULE module = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::nullopt;
    WinHttp a{};
    const bool ok = Bind(module, "WinHttpOpen", a.Open) && Bind(module, "WinHttpSetTimeouts", a.SetTimeouts) &&
                    Bind(module, "WinHttpConnect", a.Connect) &&
                    Bind(module, "WinHttpOpenRequest", a.OpenRequest) &&
                    Bind(module, "WinHttpSetOption", a.SetOption) &&
                    Bind(module, "WinHttpAddRequestHeaders", a.AddRequestHeaders) &&
                    Bind(module, "WinHttpSendRequest", a.SendRequest) &&
                    Bind(module, "WinHttpReceiveResponse", a.ReceiveResponse) &&
                    Bind(module, "WinHttpQueryHeaders", a.QueryHeaders) &&
                    Bind(module, "WinHttpReadData", a.ReadData) &&
                    Bind(module, "WinHttpCloseHandle", a.CloseHandle);
    if (!ok) return std::nullopt;
    return a;
  }();
  // The pointer stays valid for the life of the process.
  return api ? &*api : nullptr;
}

// Closes its handle on every way out, the sink's exception included. Declared session,
// connection, request, so they close request first and session last.
class Owned {
 public:
  // Keeps a reference to the API table; the table that Load returns lives until the process ends.
  Owned(const WinHttp& api, Internet handle) : api_(api), handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (handle_ != nullptr) api_.CloseHandle(handle_);
  }
  Internet get() const { return handle_; }
  // Lets a failed open be tested with !, as Perform does after each one.
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  const WinHttp& api_;
  Internet handle_;
};

LPCWSTR Wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// A text buffer of `chars` characters, its size given in bytes; a value that does not fit
// fails the query and reads as none.
std::optional<std::string> Query(const WinHttp& api, Internet request, DWORD level, std::size_t chars) {
  std::vector<wchar_t> buffer(chars);
  // The length goes in as the bytes of room and comes back as the bytes written; 8 characters give
  // 16 bytes going in.
  DWORD bytes = static_cast<DWORD>(chars * sizeof(wchar_t));
  if (!api.QueryHeaders(request, level, nullptr, buffer.data(), &bytes, nullptr)) return std::nullopt;
  // Clamped so a returned length can never reach past the buffer.
  const std::size_t length = std::min<std::size_t>(bytes / sizeof(wchar_t), chars);
  return Utf::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
}

}  // namespace

bool Perform(const Request& request, Receiver& receiver) {
  const WinHttp* api = Load();
  if (api == nullptr) return false;
  // The send call takes the body length as a DWORD, so a larger body is refused rather than cut
  // short.
  if (request.body && request.body->size() > MAXDWORD) return false;
  const Timeouts& timeouts = request.timeouts;

  const std::u16string agent = Utf::ToUtf16(request.userAgent);
  const Owned session(*api, api->Open(Wide(agent), AccessTypeAutomaticProxy, nullptr, nullptr, 0));
  if (!session) return false;
  api->SetTimeouts(session.get(), timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive);
  const std::u16string host = Utf::ToUtf16(request.host);
  const Owned connection(*api, api->Connect(session.get(), Wide(host), request.port, 0));
  if (!connection) return false;
  const std::u16string method = Utf::ToUtf16(request.method);
  const std::u16string object = Utf::ToUtf16(request.pathAndQuery);
  // FlagSecure asks for TLS on the connection when the request is marked secure.
  const Owned handle(*api, api->OpenRequest(connection.get(), Wide(method), Wide(object), nullptr, nullptr,
                                            nullptr, request.secure ? FlagSecure : 0));
  if (!handle) return false;

  DWORD never = RedirectPolicyNever;
  // With redirects off, a 3xx answer reaches the receiver itself instead of being followed.
  // Failing to set this ends the request.
  if (!api->SetOption(handle.get(), OptionRedirectPolicy, &never, sizeof never)) return false;
  if (!request.headers.empty()) {
    const std::u16string headers = Utf::ToUtf16(request.headers);
    // The length passed is counted in UTF-16 characters.
    if (!api->AddRequestHeaders(handle.get(), Wide(headers), static_cast<DWORD>(headers.size()),
                                AddRequestFlagAdd)) {
      return false;
    }
  }
  void* body = request.body ? const_cast<char*>(request.body->data()) : nullptr;
  const DWORD length = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  // The whole body goes with the send call, so its length is both the optional data length and the
  // total length.
  if (!api->SendRequest(handle.get(), nullptr, 0, body, length, length, 0)) return false;
  if (!api->ReceiveResponse(handle.get(), nullptr)) return false;

  Head head;
  // The head is read and delivered before any body byte, so OnHead always comes before OnBody;
  // either query may give none.
  head.statusText = Query(*api, handle.get(), QueryStatusCode, StatusTextChars);
  head.etag = Query(*api, handle.get(), QueryETag, ETagChars);
  receiver.OnHead(head);

  std::vector<char> buffer(ChunkBytes);
  for (;;) {
    DWORD read = 0;
    // A failed read ends the body: what came so far is the answer.
    if (!api->ReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read) || read == 0) break;
    // The receiver returning false stops reading early, and Perform still returns true.
    if (!receiver.OnBody(std::string_view(buffer.data(), read))) break;
  }
  return true;
}

}  // namespace TalvoCli::Platform::Http
