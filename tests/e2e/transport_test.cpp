// The HTTP transport of both builds (curl natively, WinHTTP under Wine), driven through
// talvo_http_probe against a server in this process that scripts every byte it answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "peak_memory_run.h"
#include "raw_http_server.h"
#include "../test_files.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The full header line the program must send, compared among the request's sorted header lines.
const std::string kUserAgent = "User-Agent: talvo-cli/" + std::string(TALVO_EXPECTED_VERSION);

// Printable text, so that Send's decoding leaves it as it is.
std::string Text(std::size_t size) {
  std::string text(size, ' ');
  // The i / 26 term shifts the letters after each 26 bytes: i = 0 gives 'a', i = 1 gives 'h', and
  // i = 26 gives (182 + 1) % 26 = 1, a 'b' rather than a second 'a'.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

// Every byte value, CR and LF among them, in a run no chunking lines up with.
std::string Binary(std::size_t size) {
  std::string bytes(size, '\0');
  // For example, i = 1 gives 131 and i = 2 gives 262 & 0xFF = 6; from i = 251 on, the i / 251 term
  // adds an offset that grows by one every 251 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string Target(const RawRequest& request) {
  // The target lies between the first and the last space, so "GET /a?b HTTP/1.1" gives "/a?b".
  const std::size_t start = request.requestLine.find(' ') + 1;
  return request.requestLine.substr(start, request.requestLine.rfind(' ') - start);
}

// "/text/N" and "/binary/N" answer N bytes; other targets are looked up in `answers`.
RawScript Serve(std::map<std::string, std::string> answers = {}) {
  // The map is moved into the script, so the server's handler owns its own copy.
  return [answers = std::move(answers)](const RawRequest& request, RawConnection& connection) {
    const std::string target = Target(request);
    // rfind at position 0 tests for a prefix; "/text/10" answers 10 bytes of Text.
    if (target.rfind("/text/", 0) == 0) {
      connection.Send(Answer("HTTP/1.1 200 OK", "", Text(std::stoul(target.substr(6)))));
    } else if (target.rfind("/binary/", 0) == 0) {
      connection.Send(Answer("HTTP/1.1 200 OK", "", Binary(std::stoul(target.substr(8)))));
    } else if (const auto found = answers.find(target); found != answers.end()) {
      connection.Send(found->second);
    } else {
      // Any other target gets a 404 with an empty body, which the path and query test relies on.
      connection.Send(Answer("HTTP/1.1 404 Not Found", "", ""));
    }
  };
}

std::string Url(const RawHttpServer& server, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + target;
}

class Transport : public TalvoTest {
 protected:
  // Every probe of this suite is talvo_http_probe of the build under test.
  std::vector<std::string> ProbeArgv(const std::vector<std::string>& words) const {
    return TalvoTest::ProbeArgv("http", words);
  }

  /// The probe's one line, parsed. The transport prints nothing of its own on any path.
  static Json Parse(const Outcome& got) {
    EXPECT_EQ(0, got.code) << got.err;
    EXPECT_EQ("", got.err);
    std::string line = got.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    // Empty output parses as an empty object, so the callers' checks fail on missing fields rather
    // than on a parse error.
    return Json::parse(line.empty() ? "{}" : line);
  }

  Json Probe(const std::vector<std::string>& words) { return Parse(TalvoE2e::Run(ProbeArgv(words))); }

  /// A file name the probe of the build under test can open (Wine shows / as drive Z:).
  std::string ProbePath(const std::filesystem::path& path) const {
    // For example, /tmp/x/download.bin becomes Z:/tmp/x/download.bin for the Windows build.
    return (GetParam() == Build::Windows ? "Z:" : "") + path.string();
  }

  std::filesystem::path TempFolder() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name holds a '/' before its build name, which would otherwise make a
    // second folder level.
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id keeps concurrent runs of the suite apart.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("talvo-transport-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(folder);
    return folder;
  }
};

// A reply with no outcome field reads as "", so it is not a response.
bool IsResponse(const Json& j) { return j.value("outcome", "") == "response"; }

TEST_P(Transport, ABodyOfExactlyTheLimitComesBackWholeAndOneByteMoreIsNoResponse) {
  RawHttpServer server(Serve());
  struct Case {
    std::size_t size;
    // Without a limit the probe calls Send; with one, it calls Exchange with that limit and a
    // sink.
    std::optional<long long> exchangeLimit;  // none: Send, with its 4 MiB limit
    bool response;
  };
  const Case cases[] = {
      {4194304, {}, true}, {4194305, {}, false},  // Send's limit
      {0, {}, true},                              // an empty body is the empty text
      {1000, 1000, true},  {1001, 1000, false},  {0, 0, true}, {1, 0, false},
      {50000, 50000, true}, {50001, 50000, false},  // limits met after several chunks
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"GET", Url(server, "/text/" + std::to_string(c.size))};
    if (c.exchangeLimit) words.insert(words.end(), {"--exchange", std::to_string(*c.exchangeLimit)});
    const Json got = Probe(words);
    const std::string name = std::to_string(c.size) + " bytes, limit " +
                             (c.exchangeLimit ? std::to_string(*c.exchangeLimit) : "of Send");
    if (!c.response) {
      EXPECT_EQ("no response", got.value("outcome", "")) << name;
      // The chunk that passes the limit is never written.
      EXPECT_LE(got.value("written", 0LL), c.exchangeLimit.value_or(4194304)) << name;
      continue;
    }
    ASSERT_TRUE(IsResponse(got)) << name << ": " << got.dump().substr(0, 200);
    EXPECT_EQ(200, got["status"]) << name;
    // written counts the body's bytes whether Send or the sink took them.
    EXPECT_EQ(static_cast<long long>(c.size), got["written"].get<long long>()) << name;
    if (c.exchangeLimit) {
      EXPECT_TRUE(got["body"].is_null()) << name;  // Exchange leaves the body to the sink
    } else {
      // A comparison inside EXPECT_TRUE keeps a failing 4 MiB body out of the printed message.
      EXPECT_TRUE(got["body"] == Text(c.size)) << name;
    }
  }
}

TEST_P(Transport, StatusETagAndBodyComeBackAsTheServerSentThem) {
  // Two quotes around 253 characters make 255 characters in all, and around 254 make 256; the
  // longer one must come back as no ETag.
  const std::string etag255 = "\"" + std::string(253, 'e') + "\"";
  const std::string etag256 = "\"" + std::string(254, 'e') + "\"";
  struct Case {
    std::string name, answer;
    int status;
    std::optional<std::string> etag;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"not modified", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n", 304, "\"v1\"", ""},
      {"moved, not followed", Answer("HTTP/1.1 301 Moved Permanently", "Location: /elsewhere\r\n", "moved"), 301,
       {}, "moved"},
      {"found, not followed", Answer("HTTP/1.1 302 Found", "Location: /elsewhere\r\n", "found"), 302, {}, "found"},
      {"an error status is an answer too", Answer("HTTP/1.1 500 Internal Server Error", "", "{\"e\":1}"), 500, {},
       "{\"e\":1}"},
      {"weak validator kept", Answer("HTTP/1.1 200 OK", "ETag: W/\"w1\"\r\n", "x"), 200, "W/\"w1\"", "x"},
      {"etag of 255 characters", Answer("HTTP/1.1 200 OK", "ETag: " + etag255 + "\r\n", "x"), 200, etag255, "x"},
      {"etag of 256 characters", Answer("HTTP/1.1 200 OK", "ETag: " + etag256 + "\r\n", "x"), 200, {}, "x"},
      {"invalid UTF-8", Answer("HTTP/1.1 200 OK", "", "a\xff\xfe b \xc3("), 200, {},
       "a\xEF\xBF\xBD\xEF\xBF\xBD b \xEF\xBF\xBD("},
      {"byte-order mark kept", Answer("HTTP/1.1 200 OK", "", "\xEF\xBB\xBFhi"), 200, {}, "\xEF\xBB\xBFhi"},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 200, {}, "hello world"},
  };
  std::map<std::string, std::string> answers;
  // Each case is served at its own target, /case/0, /case/1 and so on, so one server holds them
  // all.
  for (std::size_t i = 0; i < cases.size(); ++i) answers["/case/" + std::to_string(i)] = cases[i].answer;
  RawHttpServer server(Serve(answers));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Json got = Probe({"GET", Url(server, "/case/" + std::to_string(i))});
    ASSERT_TRUE(IsResponse(got)) << c.name << ": " << got.dump();
    EXPECT_EQ(c.status, got["status"]) << c.name;
    // An ETag that is absent or dropped comes back as JSON null.
    EXPECT_EQ(c.etag ? Json(*c.etag) : Json(nullptr), got["etag"]) << c.name;
    EXPECT_EQ(c.body, got["body"]) << c.name;
  }
  // One request per case: no redirect was followed.
  EXPECT_EQ(cases.size(), server.Requests().size());
}

TEST_P(Transport, TheStatusTextReadsAsASignedNumberOrZero) {
  // Under Wine the status text reads as a signed number: "+20" gives 20, "-20" gives -20, and
  // "2x0", which does not read as a number, gives 0.
  const std::pair<std::string, int> cases[] = {{"2x0", 0}, {"+20", 20}, {"-20", -20}};
  std::map<std::string, std::string> answers;
  // The code is part of the target too, so "+20" is answered at "/+20".
  for (const auto& [code, status] : cases) answers["/" + code] = Answer("HTTP/1.1 " + code + " Odd", "ETag: \"o\"\r\n", "odd");
  RawHttpServer server(Serve(answers));
  for (const auto& [code, status] : cases) {
    const Json got = Probe({"GET", Url(server, "/" + code)});
    if (GetParam() == Build::Native) {
      // curl refuses a status line without three digits before any header reaches us: a
      // protocol failure, so no response.
      EXPECT_EQ("no response", got.value("outcome", "")) << code << ": " << got.dump();
      continue;
    }
    ASSERT_TRUE(IsResponse(got)) << code << ": " << got.dump();
    EXPECT_EQ(status, got["status"]) << code;
    EXPECT_EQ("\"o\"", got["etag"]) << code;
    EXPECT_EQ("odd", got["body"]) << code;
  }
}

TEST_P(Transport, AnInformationalHeadIsNotTheAnswer) {
  if (GetParam() == Build::Windows) GTEST_SKIP() << "Wine 8's client gives up on a 1xx head before the answer";
  // The 103 head carries its own ETag; the result must hold the 201's status, ETag and body, not
  // the early head's.
  RawHttpServer server(Serve({{"/early", "HTTP/1.1 103 Early Hints\r\nETag: \"early\"\r\n\r\n" +
                                             Answer("HTTP/1.1 201 Created", "ETag: \"n\"\r\n", "made")}}));
  const Json got = Probe({"GET", Url(server, "/early")});
  ASSERT_TRUE(IsResponse(got)) << got.dump();
  EXPECT_EQ(201, got["status"]);
  EXPECT_EQ("\"n\"", got["etag"]);
  EXPECT_EQ("made", got["body"]);
}

TEST_P(Transport, ExactlyTheProgramsHeadersGoOut) {
  // Lines the platform adds by itself beyond Host and Content-Length.
  const std::vector<std::string> platformLines =
      GetParam() == Build::Windows ? std::vector<std::string>{"Connection: Keep-Alive"} : std::vector<std::string>{};
  // 2 MiB of 'b', which the last case sends.
  const std::string big(2 * 1024 * 1024, 'b');  // past curl's threshold for 100-continue
  struct Case {
    std::string name, method;
    std::vector<std::string> callerLines;
    std::optional<std::string> body;
    std::vector<std::string> expectedLines;  // beside user agent, host and the platform's own
  };
  const std::vector<Case> cases = {
      {"nothing", "GET", {}, {}, {}},
      {"a body adds exactly the content type", "POST", {}, "{\"a\":1}",
       {"Content-Type: application/json", "Content-Length: 7"}},
      {"an empty body still has its content type", "POST", {"Accept: application/json", "Authorization: Bearer t"},
       "", {"Accept: application/json", "Authorization: Bearer t", "Content-Type: application/json", "Content-Length: 0"}},
      {"caller lines without a body add no content type", "GET", {"If-None-Match: \"v1\""}, {},
       {"If-None-Match: \"v1\""}},
      {"a post without a body states its empty length", "POST", {}, {}, {"Content-Length: 0"}},
      {"a large body waits for no 100-continue", "POST", {}, big,
       {"Content-Type: application/json", "Content-Length: 2097152"}},
  };
  RawHttpServer server(Serve({{"/h", Answer("HTTP/1.1 200 OK", "", "ok")}}));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port());
  for (const Case& c : cases) {
    std::vector<std::string> words = {c.method, Url(server, "/h")};
    for (const std::string& line : c.callerLines) words.insert(words.end(), {"--header", line});
    // The probe is given only the size of a long body; the body check below holds only if the
    // bytes it sends equal the big string.
    if (c.body && c.body->size() > 1000) {
      words.insert(words.end(), {"--body-bytes", std::to_string(c.body->size())});  // too long for a command line
    } else if (c.body) {
      words.insert(words.end(), {"--body", *c.body});
    }
    const Json got = Probe(words);
    ASSERT_TRUE(IsResponse(got)) << c.name << ": " << got.dump();

    // The cases run one at a time, so the last recorded request is this case's.
    const RawRequest seen = server.Requests().back();
    EXPECT_EQ(c.method + " /h HTTP/1.1", seen.requestLine) << c.name;
    std::vector<std::string> want = c.expectedLines;
    want.insert(want.end(), {kUserAgent, host});
    want.insert(want.end(), platformLines.begin(), platformLines.end());
    std::vector<std::string> lines = seen.headerLines;
    // Both sides are sorted, so header order does not count, but a missing, extra or repeated line
    // does.
    std::sort(want.begin(), want.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(want, lines) << c.name;
    EXPECT_TRUE(seen.body == c.body.value_or("")) << c.name << ": " << seen.body.substr(0, 100);
  }
}

TEST_P(Transport, ThePathAndQueryGoOutEscapedAsGiven) {
  // The fragment is dropped, an empty path becomes "/", dot segments are kept, the UTF-8 bytes and
  // spaces are percent-encoded, and a '%' without two hex digits after it becomes %25 while valid
  // escapes stay.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b%20c?x=%2F&y=1#fragment", "/a/b%20c?x=%2F&y=1"},
      {"", "/"},
      {"?q=1", "/?q=1"},
      {"/a/../b/./c", "/a/../b/./c"},
      {"/caf\xC3\xA9 au lait", "/caf%C3%A9%20au%20lait"},
      {"/100%?p=%zz", "/100%25?p=%25zz"},
  };
  RawHttpServer server(Serve());
  for (const auto& [given, sent] : cases) {
    const Json got = Probe({"GET", Url(server, given)});
    ASSERT_TRUE(IsResponse(got)) << given << ": " << got.dump();
    // Serve has no answers here, so every case is a 404, which still counts as a response.
    EXPECT_EQ(404, got["status"]);
    EXPECT_EQ("GET " + sent + " HTTP/1.1", server.Requests().back().requestLine) << given;
  }
}

TEST_P(Transport, AnHttpAddressWithoutAPortGoesToPort80) {
  std::optional<RawHttpServer> server;
  try {
    // Port 80 may need rights the test lacks; the std::system_error from the listen skips the test
    // instead of failing it.
    server.emplace(Serve({{"/default", Answer("HTTP/1.1 200 OK", "", "port 80")}}), std::nullopt, 80);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "cannot listen on 127.0.0.1:80: " << e.what();
  }
  const Json got = Probe({"GET", "http://127.0.0.1/default"});
  ASSERT_TRUE(IsResponse(got)) << got.dump();
  EXPECT_EQ("port 80", got["body"]);
  const std::vector<std::string> lines = server->Requests().at(0).headerLines;
  // With the default port, the Host line carries no port number.
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Host: 127.0.0.1")) << ::testing::PrintToString(lines);
}

TEST_P(Transport, AnAddressThatDoesNotParseIsRaisedBeforeAnythingIsOpened) {
  RawHttpServer server(Serve());
  const std::string port = std::to_string(server.Port());
  // The cases are an empty text, a relative path, no scheme, another scheme, one slash after the
  // scheme, no host, a port followed by a letter, a port above 65535 and a space before the port.
  const std::string urls[] = {
      "",
      "/relative/path",
      "127.0.0.1:" + port + "/no-scheme",
      "ftp://127.0.0.1:" + port + "/",
      "http:/127.0.0.1:" + port + "/",
      "http://:" + port + "/",
      "http://127.0.0.1:" + port + "x/",
      "http://127.0.0.1:70000/",
      "http://127.0.0.1 :" + port + "/",
  };
  for (const std::string& url : urls) {
    const Json got = Probe({"GET", url});
    EXPECT_EQ("invalid url", got.value("outcome", "")) << url << ": " << got.dump();
    EXPECT_EQ("not an absolute http or https URL: " + url, got.value("error", "")) << url;
  }
  // None of the addresses may open a connection, not even the ones that name this server's port.
  EXPECT_EQ(0, server.Connections());
}

TEST_P(Transport, NetworkAndProtocolFailuresAreNoResponse) {
  RefusingPort refusing;
  RawHttpServer server(Serve({
      {"/silent", ""},                                 // closes without a word
      {"/not-http", "hello there\r\n\r\n"},
  }));
  RawHttpServer stalling([](const RawRequest&, RawConnection& connection) { connection.Stall(20s); });
  struct Case {
    std::string name, url;
    bool underWine = true;
  };
  const Case cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/"},
      {"name that does not resolve", "http://talvo-transport-test.invalid/"},
      {"closed before the head", Url(server, "/silent")},
      {"not an HTTP answer", Url(server, "/not-http")},
      // Wine 8 waits for a head under its own 90 s receive-response time-out rather than the
      // receive time-out, so there the case would only time Wine.
      {"receive time-out before the head", Url(stalling, "/"), false},
  };
  for (const Case& c : cases) {
    if (GetParam() == Build::Windows && !c.underWine) continue;
    // Each case must end well before the stalling server's 20 s, showing that the given time-outs
    // hold.
    const auto start = std::chrono::steady_clock::now();
    const Json got = Probe({"GET", c.url, "--timeouts", "3000,3000,3000,1000"});
    EXPECT_EQ("no response", got.value("outcome", "")) << c.name << ": " << got.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

TEST_P(Transport, ABodyCutShortComesBackAsRead) {
  RawHttpServer server([](const RawRequest& request, RawConnection& connection) {
    // The head promises 100 bytes but only 10 follow; /closed ends the connection when the script
    // returns, while /stall holds it until the receive time-out.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nETag: \"cut\"\r\n\r\n0123456789");
    if (Target(request) == "/stall") connection.Stall(20s);
  });
  for (const std::string target : {"/closed", "/stall"}) {
    const Json got = Probe({"GET", Url(server, target), "--timeouts", "3000,3000,3000,1000"});
    ASSERT_TRUE(IsResponse(got)) << target << ": " << got.dump();
    EXPECT_EQ(200, got["status"]) << target;
    EXPECT_EQ("\"cut\"", got["etag"]) << target;
    if (GetParam() == Build::Windows && target == "/stall") {
      // Wine's read waits to fill the buffer and loses what it held when it times out.
      EXPECT_EQ(0u, std::string("0123456789").rfind(got.value("body", "?"), 0)) << got.dump();
    } else {
      EXPECT_EQ("0123456789", got["body"]) << target;
    }
  }
}

TEST_P(Transport, ASinkThatFailsRaisesItsFailureToTheCaller) {
  RawHttpServer server(Serve());
  // With 0 the sink refuses at once; with 20000 it refuses after at most that many bytes, part way
  // into the 65536-byte body.
  for (const long long failAfter : {0LL, 20000LL}) {
    const Json got = Probe({"GET", Url(server, "/binary/65536"), "--exchange", "100000", "--fail-after",
                            std::to_string(failAfter)});
    ASSERT_EQ("error", got.value("outcome", "")) << got.dump();
    const std::string error = got.value("error", "");
    const std::string prefix = "sink refused a write after ";
    ASSERT_EQ(0u, error.rfind(prefix, 0)) << error;
    // The error text states how many bytes the sink took before refusing, which may not exceed
    // failAfter.
    EXPECT_LE(std::stoll(error.substr(prefix.size())), failAfter) << error;
  }
  // One request per run: a failing sink is not retried.
  EXPECT_EQ(2u, server.Requests().size());
}

TEST_P(Transport, LargeBodiesAreStreamedWithLittleMemory) {
  // 64 MiB, far above the 4 MiB Send allows.
  constexpr std::size_t kDownload = 67108864;
  RawHttpServer server(Serve());
  const std::filesystem::path file = TempFolder() / "download.bin";
  const auto run = [&](std::vector<std::string> words) {
    words.insert(words.end(), {"--hold", "yes"});
    const MeasuredOutcome measured = RunMeasured(ProbeArgv(words));
    const Json got = Parse(measured.outcome);
    EXPECT_TRUE(IsResponse(got)) << got.dump().substr(0, 200);
    return std::make_pair(got, measured.peakKiB);
  };

  // The small exchange is the baseline the other peaks are measured against.
  const auto [small, baseKiB] = run({"GET", Url(server, "/text/10")});
  const auto [send, sendKiB] = run({"GET", Url(server, "/text/4194304")});
  EXPECT_EQ(4194304u, send.value("body", "").size());
  const auto [download, downloadKiB] =
      run({"GET", Url(server, "/binary/" + std::to_string(kDownload)), "--exchange", std::to_string(kDownload),
           "--file", ProbePath(file)});
  EXPECT_EQ(static_cast<long long>(kDownload), download.value("written", 0LL));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A comparison inside EXPECT_TRUE keeps a differing 64 MiB file out of the message.
  EXPECT_TRUE(bytes == Binary(kDownload)) << "the file differs from what was sent (" << bytes.size() << " bytes)";
  // Removes the folder TempFolder made for this test.
  std::filesystem::remove_all(file.parent_path());

  std::printf("[ peak RSS ] %s probe: small Send %ld KiB, 4 MiB Send %ld KiB, 64 MiB into a file %ld KiB\n",
              GetParam() == Build::Windows ? "Windows" : "native", baseKiB, sendKiB, downloadKiB);
  // The peaks go into the test report as well as the console.
  RecordProperty("peak_kib_small_send", std::to_string(baseKiB));
  RecordProperty("peak_kib_4mib_send", std::to_string(sendKiB));
  RecordProperty("peak_kib_64mib_file", std::to_string(downloadKiB));
  // 64 MiB held in memory would show as 65,536 KiB and more above the small exchange.
  EXPECT_LT(downloadKiB - baseKiB, 16 * 1024);
}

TEST_P(Transport, ACertificateThePlatformDoesNotTrustIsNoResponse) {
  RawHttpServer server(Serve({{"/", Answer("HTTP/1.1 200 OK", "", "secret")}}), SelfSignedLocalhost());
  const Json got = Probe({"GET", "https://localhost:" + std::to_string(server.Port()) + "/"});
  EXPECT_EQ("no response", got.value("outcome", "")) << got.dump();
  // At least one connection but no request: the exchange ended during the handshake, before any
  // request was sent.
  EXPECT_GE(server.Connections(), 1);  // it did reach the server, and stopped at the handshake
  EXPECT_TRUE(server.Requests().empty());
}

using TalvoTesting::ReadFile;

TEST_P(Transport, HttpsWithACertificateTheSystemTrusts) {
  const char* folder = std::getenv("TALVO_TEST_CA_DIR");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "TALVO_TEST_CA_DIR is not set (tools/test-ca.sh makes it)";
  const std::filesystem::path dir(folder);
  const std::string ca = ReadFile(dir / "ca.crt");
  const TlsIdentity identity{ReadFile(dir / "server.crt"), ReadFile(dir / "server.key")};
  if (ca.empty() || identity.certificatePem.empty() || identity.keyPem.empty()) {
    GTEST_SKIP() << "no ca.crt, server.crt and server.key in " << folder;
  }
  // The test runs only when this CA file is installed in the system store, compared byte for byte
  // with the folder's ca.crt.
  if (ReadFile("/usr/local/share/ca-certificates/talvo-test-ca.crt") != ca) {
    GTEST_SKIP() << "the test CA of " << folder << " is not installed in the system store (run tools/test-ca.sh as root)";
  }
  RawHttpServer server(Serve({{"/secure?x=1", Answer("HTTP/1.1 200 OK", "ETag: \"s\"\r\n", "over TLS")}}), identity);
  const Json got = Probe({"POST", "https://localhost:" + std::to_string(server.Port()) + "/secure?x=1", "--body",
                          "{}", "--header", "Accept: application/json"});
  ASSERT_TRUE(IsResponse(got)) << got.dump();
  EXPECT_EQ(200, got["status"]);
  EXPECT_EQ("\"s\"", got["etag"]);
  EXPECT_EQ("over TLS", got["body"]);
  // Exactly one request, carrying the "{}" body over TLS.
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ("{}", server.Requests()[0].body);
}

// Each test runs for both builds, named Native and Windows by BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, Transport, ::testing::Values(Build::Native, Build::Windows), BuildName);

}  // namespace
}  // namespace TalvoE2e
