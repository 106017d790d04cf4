#include "platform/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "text/utf.h"

namespace TalvoCli::Platform::Http {
namespace {


// libcurl and the libraries it pulls in are loaded on the first exchange, not at start-up:
// linked directly they cost every run (talvo --version included) several milliseconds.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* curl);
  void (*easy_cleanup)(CURL* curl);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

template <class Function>
bool Bind(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(::dlsym(library, name));
  return into != nullptr;
}

// None when libcurl is missing; then every exchange is no response.
const Curl* Load() {
  static const Curl* loaded = [] () -> const Curl* {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Curl curl;
    const bool bound = Bind(library, "curl_global_init", curl.global_init) &&
                       Bind(library, "curl_easy_init", curl.easy_init) &&
                       Bind(library, "curl_easy_setopt", curl.easy_setopt) &&
                       Bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                       Bind(library, "curl_easy_perform", curl.easy_perform) &&
                       Bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                       Bind(library, "curl_slist_append", curl.slist_append) &&
                       Bind(library, "curl_slist_free_all", curl.slist_free_all);
    // curl_global_init is not safe to race with other threads' first use; it runs once here.
    if (!bound || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
  }();
  return loaded;
}


bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

struct Slist {
  explicit Slist(const Curl& api) : curl(api) {}
  ~Slist() { curl.slist_free_all(list); }
  Slist(const Slist&) = delete;
  Slist& operator=(const Slist&) = delete;
  bool Add(const std::string& line) {
    curl_slist* grown = curl.slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
  const Curl& curl;
  curl_slist* list = nullptr;
};

// Exactly the caller's header lines go out. curl would add "Accept: */*" and, for larger
// bodies, "Expect: 100-continue" on its own; an empty "Name:" entry suppresses each.
bool BuildHeaders(const Request& request, Slist& out) {
  bool accept = false, expect = false;
  std::string_view rest = request.headers;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = WithoutLineEnd(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    accept = accept || EqualsIgnoringCase(name, "Accept");
    expect = expect || EqualsIgnoringCase(name, "Expect");
    // curl drops "Name:" with a blank value; "Name;" is its way to send an empty one.
    const bool blank = colon != std::string_view::npos && TrimBlanks(line.substr(colon + 1)).empty();
    if (!out.Add(blank ? std::string(name) + ";" : std::string(line))) return false;
  }
  if (!accept && !out.Add("Accept:")) return false;
  if (!expect && !out.Add("Expect:")) return false;
  // A body-less POST still states its empty length, as the Windows client does; without it a
  // server may wait for a body until the connection closes.
  if (!request.body && request.method == "POST" && !out.Add("Content-Length: 0")) return false;
  return true;
}

class Transfer {
 public:
  Transfer(CURL* curl, Receiver& receiver) : curl_(curl), receiver_(receiver) {}

  static size_t HeaderLine(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->Guard(size * count, [&] {
      static_cast<Transfer*>(self)->OnHeaderLine(std::string_view(data, size * count));
      return true;
    });
  }

  static size_t BodyData(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    return transfer->Guard(size * count,
                           [&] { return transfer->OnBodyData(std::string_view(data, size * count)); });
  }

  bool headDelivered() const { return headDelivered_; }
  std::exception_ptr failure() const { return failure_; }

  void DeliverHead() {
    headDelivered_ = true;
    receiver_.OnHead(head_);
  }

 private:
  // No exception may cross curl's C frames: keep it, abort the transfer, rethrow later.
  template <class Step>
  size_t Guard(size_t bytes, Step&& step) {
    try {
      return step() ? bytes : 0;
    } catch (...) {
      failure_ = std::current_exception();
      return 0;
    }
  }

  void OnHeaderLine(std::string_view raw) {
    if (headDelivered_) return;  // trailers of a chunked body
    const std::string_view line = WithoutLineEnd(raw);
    if (line.rfind("HTTP/", 0) == 0) {
      head_ = Head{};
      etagSeen_ = false;
      // The status code as the server wrote it: the word after the protocol version.
      std::string_view rest = line.substr(std::min(line.size(), line.find(' ')));
      rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
      const std::string_view code = rest.substr(0, rest.find(' '));
      if (code.size() < StatusTextChars) head_.statusText = std::string(code);
      return;
    }
    if (line.empty()) {
      long code = 0;
      Load()->easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code < 100) DeliverHead();  // an informational head is followed by another
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || etagSeen_ || !EqualsIgnoringCase(line.substr(0, colon), "ETag")) return;
    // The first one counts, kept byte for byte; a value that would not fit the Windows
    // client's buffer (counted in UTF-16 units) is unreadable there, so it is none here too.
    etagSeen_ = true;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (Utf::Utf16Length(value) < ETagChars) head_.etag = std::string(value);
  }

  bool OnBodyData(std::string_view data) {
    if (!headDelivered_) DeliverHead();
    while (!data.empty()) {
      const std::string_view chunk = data.substr(0, ChunkBytes);
      if (!receiver_.OnBody(chunk)) return false;
      data.remove_prefix(chunk.size());
    }
    return true;
  }

  CURL* curl_;
  Receiver& receiver_;
  Head head_;
  bool etagSeen_ = false;
  bool headDelivered_ = false;
  std::exception_ptr failure_;
};

std::string UrlOf(const Request& request) {
  return (request.secure ? "https://" : "http://") + request.host + ":" + std::to_string(request.port) +
         request.pathAndQuery;
}

// Every option the exchange needs; false when curl refuses one.
bool Configure(CURL* curl, const Request& request, const Timeouts& timeouts, const std::string& url,
               const Slist& headers, Transfer& transfer) {
  // Whole seconds of less than 1 byte/s end the exchange: the nearest curl has to a receive
  // time-out. It also covers a stalled upload, which has no time-out of its own in curl.
  const long stallSeconds = std::max(1L, (static_cast<long>(timeouts.receive) + 999) / 1000);
  const auto setopt = Load()->easy_setopt;
  bool ok = setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);  // exchanges run on any thread; no SIGALRM around name resolution
  set(CURLOPT_PATH_AS_IS, 1L);  // the path goes out as given, "/../" included
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the response head
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  set(CURLOPT_USERAGENT, request.userAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.resolve) + timeouts.connect);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, stallSeconds);
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  set(CURLOPT_HEADERFUNCTION, &Transfer::HeaderLine);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &Transfer::BodyData);
  set(CURLOPT_WRITEDATA, &transfer);
  return ok;
}

}  // namespace

bool Perform(const Request& request, Receiver& receiver) {
  const Curl* api = Load();
  if (api == nullptr) return false;
  Slist headers(*api);  // outlives the handle that points at it
  if (!BuildHeaders(request, headers)) return false;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api->easy_init(), api->easy_cleanup);
  if (!curl) return false;
  Transfer transfer(curl.get(), receiver);
  if (!Configure(curl.get(), request, request.timeouts, UrlOf(request), headers, transfer)) return false;

  const CURLcode result = api->easy_perform(curl.get());
  if (transfer.failure()) {
    curl.reset();
    std::rethrow_exception(transfer.failure());
  }
  if (transfer.headDelivered()) return true;  // a body cut short is still a response
  if (result != CURLE_OK) return false;
  transfer.DeliverHead();  // an answer without body bytes
  return true;
}

}  // namespace TalvoCli::Platform::Http
