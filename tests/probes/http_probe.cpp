// Runs one exchange of the transport and prints its outcome as one JSON line, so that the
// test driver can check both builds the same way.
//
//   talvo_http_probe METHOD URL [--header "Name: value"]... [--body TEXT | --body-bytes N]
//                    [--exchange MAX [--file PATH]] [--fail-after N] [--timeouts R,C,S,V]
//                    [--hold yes]
//
// Without --exchange it runs Send. With it, Exchange with that byte limit into the file (or
// into nothing but a count). --fail-after makes the sink throw on the write that would pass N
// bytes. Prints {"outcome":"response","status":..,"etag":..,"body":..,"written":..},
// {"outcome":"no response","written":..}, {"outcome":"invalid url","error":..} or
// {"outcome":"error","error":..}. With --hold it then waits for the end of its standard input,
// so that the driver can read its peak memory before it ends. Exit code 2 for words it does
// not understand.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "service/transport.h"
#include "text/utf.h"
#include "probe.h"

namespace {

using TalvoCli::Platform::Http::Timeouts;
namespace Win32 = TalvoCli::Win32;

struct Options {
  std::string method, url;
  std::optional<std::string> headers, body;
  std::optional<std::int64_t> exchangeMax;
  std::optional<std::string> file;
  std::optional<std::int64_t> failAfter;
  std::optional<Timeouts> timeouts;
  bool hold = false;
};

Timeouts ParseTimeouts(const std::string& text) {
  Timeouts t;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &t.resolve, &t.connect, &t.send, &t.receive) != 4) {
    throw std::invalid_argument("--timeouts wants R,C,S,V");
  }
  return t;
}

Options Parse(const std::vector<std::string>& words) {
  if (words.size() < 2) throw std::invalid_argument("METHOD URL expected");
  Options o;
  o.method = words[0];
  o.url = words[1];
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i + 1 >= words.size()) throw std::invalid_argument("missing value after " + word);
    const std::string& value = words[++i];
    if (word == "--header") {
      o.headers = o.headers.value_or("") + value + "\r\n";
    } else if (word == "--body") {
      o.body = value;
    } else if (word == "--body-bytes") {
      o.body = std::string(std::stoul(value), 'b');
    } else if (word == "--exchange") {
      o.exchangeMax = std::stoll(value);
    } else if (word == "--file") {
      o.file = value;
    } else if (word == "--fail-after") {
      o.failAfter = std::stoll(value);
    } else if (word == "--hold") {
      o.hold = value == "yes";
    } else if (word == "--timeouts") {
      o.timeouts = ParseTimeouts(value);
    } else {
      throw std::invalid_argument("unknown word " + word);
    }
  }
  return o;
}

nlohmann::json Run(const Options& o) {
  std::int64_t written = 0;
  std::ofstream file;
  if (o.file) {
    file.open(*o.file, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot create " + *o.file);
  }
  const Win32::ByteSink sink = [&](std::string_view chunk) {
    if (o.failAfter && written + static_cast<std::int64_t>(chunk.size()) > *o.failAfter) {
      throw std::runtime_error("sink refused a write after " + std::to_string(written) + " bytes");
    }
    if (file.is_open() && !file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
      throw std::runtime_error("sink could not write the file");
    }
    written += static_cast<std::int64_t>(chunk.size());
  };

  std::optional<Win32::Response> response;
  if (o.exchangeMax) {
    response = Win32::Exchange(o.method, o.url, o.headers, o.body, sink, *o.exchangeMax);
  } else if (o.failAfter) {
    // Send's own sink cannot fail; a failing sink is only an Exchange matter.
    throw std::invalid_argument("--fail-after needs --exchange");
  } else {
    response = Win32::Send(o.method, o.url, o.headers, o.body);
    if (response && response->Body) written = static_cast<std::int64_t>(response->Body->size());
  }
  if (!response) return {{"outcome", "no response"}, {"written", written}};
  return {{"outcome", "response"},
          {"status", response->Status},
          {"etag", response->ETag ? nlohmann::json(*response->ETag) : nlohmann::json(nullptr)},
          {"body", response->Body ? nlohmann::json(*response->Body) : nlohmann::json(nullptr)},
          {"written", written}};
}

int Probe(const std::vector<std::string>& words) {
  Options options;
  try {
    options = Parse(words);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvo_http_probe: %s\n", e.what());
    return 2;
  }
  if (options.timeouts) TalvoCli::Win32::SetTimeouts(*options.timeouts);
  nlohmann::json outcome;
  try {
    outcome = Run(options);
  } catch (const std::invalid_argument& e) {
    outcome = {{"outcome", "invalid url"}, {"error", e.what()}};
  } catch (const std::exception& e) {
    outcome = {{"outcome", "error"}, {"error", e.what()}};
  }
  // ASCII only (\u escapes), so no code page can alter the line.
  const std::string line = outcome.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (options.hold) {
    while (std::fgetc(stdin) != EOF) {
    }
  }
  return 0;
}

}  // namespace

TALVO_PROBE_MAIN(Probe)
