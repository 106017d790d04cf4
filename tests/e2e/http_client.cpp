/*
 * Performs one blocking HTTP request per call through libcurl and gathers status, headers and body
 * into an HttpReply. Http sets libcurl up globally once, configures a fresh handle from the
 * request, and streams body bytes into Append and header lines into AddHeader. On a transfer
 * failure it records libcurl's error text and drops any partial body. Header then looks up a
 * header name case-insensitively.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace TalvoE2e {
namespace {

std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
  // Returning the full byte count tells libcurl everything was consumed; any other value aborts
  // the transfer.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::size_t AddHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each status line starts a new response, so only the final response's headers are kept.
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new answer (after 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    // Leading spaces after the colon are skipped, so "X: a" stores "a" and "X:" stores "".
    const auto start = line.find_first_not_of(' ', colon + 1);
    headers.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : line.substr(start));
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpReply::Header(const std::string& name) const {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

HttpReply Http(const HttpRequest& request) {
  static std::once_flag once;
  // call_once keeps global initialisation to a single run even when several threads call Http.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Stops libcurl from using signals for its timeouts, which matters in multithreaded use.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Without NOBODY a HEAD request would wait for a body that never arrives.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // libcurl reads this buffer without copying, and request stays alive until perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
  }
  if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AddHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  const CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(result);
    reply.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace TalvoE2e
