// The browser sign-in's wait for the redirect, in both builds (the probe holds the real
// listener; Winsock under Wine is reached from here like a browser would): which requests
// sign in, what each connection is answered, and how slow or silent clients are cut off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "background_child.h"
#include "talvo_runner.h"

namespace TalvoE2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kState = "Stat3-of_this~sign.in";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kPageStart =
    R"(<!doctype html><meta charset="utf-8"><title>Talvo</title><p style="font:16px system-ui;margin:48px">)";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kEnglishPage =
    kPageStart + "Talvo terminal connected. You can close this tab and return to your terminal.</p>";
const std::string kFrenchPage =
    kPageStart + "Terminal Talvo connect&#233;. Vous pouvez fermer cet onglet et revenir &#224; votre terminal.</p>";

/// A connection to the listener, as a browser makes it (or any local program, on any of the
/// loopback addresses).
class Client {
 public:
  explicit Client(int port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &address.sin_addr);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void EndSending() { ::shutdown(fd_, SHUT_WR); }
  /// Everything until the server closes (or a reset), at most `limit` long.
  std::string ReadAll(std::chrono::milliseconds limit = 20s) {
    std::string got;
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd entry{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return got + "<timed out>";
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Callback(const std::string& query, const std::string& version = "HTTP/1.1") {
  return "GET /cb?" + query + " " + version + "\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

class BrowserWait : public TalvoTest {
 protected:
  /// Starts the probe waiting `count` times with the limit; false when it gave no port.
  void Start(int count, int limitMs = 60000, const std::string& lang = "en") {
    probe_ = std::make_unique<BackgroundChild>(
        ProbeArgv("browser", {"wait", kState, std::to_string(limitMs), std::to_string(count), lang}));
    const std::optional<std::string> line = probe_->WaitForLineStartingWith("port ", 60s);
    ASSERT_TRUE(line.has_value());
    port_ = std::stoi(line->substr(5));
  }

  /// One whole exchange on a connection of its own.
  std::string Exchange(const std::string& request) {
    Client client(port_);
    EXPECT_TRUE(client.Connected());
    client.Send(request);
    return client.ReadAll();
  }

  /// The probe's next result line: "code ..." or "none".
  std::string NextResult() {
    const auto line = probe_->WaitForLineStartingWith("", 30s);
    return line.value_or("<no line>");
  }

  std::unique_ptr<BackgroundChild> probe_;
  int port_ = 0;
};

TEST_P(BrowserWait, EveryOtherRequestIsAnswered404AndTheWaitGoesOn) {
  Start(1);
  const std::string code = "c_" + std::string(126, 'x');  // 128 units
  const std::string requests[] = {
      Callback("code=abc&state=wrong"),
      Callback("code=abc&state=" + kState, "HTTP/1.0"),
      "get /cb?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n",
      "GET /cb HTTP/1.1\r\n\r\n",
      "GET /favicon.ico HTTP/1.1\r\n\r\n",
      Callback("Code=abc&state=" + kState),
      Callback("code=" + code + "y&state=" + kState),  // 129 units
      Callback("state=" + kState),                     // no code at all
      Callback("code=abc&=x&state"),                   // pieces without a name or a value
  };
  for (const std::string& request : requests) EXPECT_EQ(kNotFound, Exchange(request)) << request;
  {
    // Closed before a request line: answered all the same.
    Client client(port_);
    client.EndSending();
    EXPECT_EQ(kNotFound, client.ReadAll());
  }
  EXPECT_EQ(Ok(kEnglishPage), Exchange(Callback("state=" + kState + "&code=" + code)));
  EXPECT_EQ("code " + code, NextResult());
  EXPECT_EQ(0, probe_->Finish(30s).code);
}

TEST_P(BrowserWait, ValidCallbacksAndTheCodeTheyGive) {
  std::string escapedState;
  for (char c : kState) {
    static const char kHex[] = "0123456789ABCDEF";
    escapedState += std::string("%") + kHex[static_cast<unsigned char>(c) >> 4] + kHex[c & 15];
  }
  const std::string longHead = "GET /cb?code=long&state=" + kState + " HTTP/1.1\r\nX-Filler: " +
                               std::string(9000, 'f') + "\r\n\r\n";
  const struct {
    std::string request, result;
  } cases[] = {
      {Callback("code=a%20b+c&state=" + kState), "code a b+c"},
      {Callback("state=" + kState + "&code="), "code "},
      {Callback("code=first&code=second&state=" + kState), "code second"},
      {Callback("code=x&state=" + escapedState), "code x"},
      {Callback("code=%C3%A9%E2%82&state=" + kState), "code é%E2%82"},
      {longHead, "code long"},
  };
  Start(static_cast<int>(std::size(cases)), 60000, "fr");
  for (const auto& c : cases) {
    Client client(port_);
    client.Send(c.request);
    const std::string answer = client.ReadAll();
    // A head that was not read to its end may be cut by a reset once answered.
    if (&c != &cases[std::size(cases) - 1] || !answer.empty()) {
      EXPECT_EQ(Ok(kFrenchPage), answer);
    }
    EXPECT_EQ(c.result, NextResult()) << c.request.substr(0, 80);
  }
  EXPECT_EQ(197u, kFrenchPage.size());
  EXPECT_EQ(181u, kEnglishPage.size());
  EXPECT_EQ(0, probe_->Finish(30s).code);
}

TEST_P(BrowserWait, SilentClientIsDroppedUnansweredAndALaterCallbackSignsIn) {
  Start(1);
  const auto start = Clock::now();
  Client silent(port_);
  EXPECT_EQ("", silent.ReadAll());
  const auto dropped = Clock::now() - start;
  EXPECT_GE(dropped, 4500ms);
  EXPECT_LE(dropped, 8000ms);
  EXPECT_EQ(Ok(kEnglishPage), Exchange(Callback("code=after&state=" + kState)));
  EXPECT_EQ("code after", NextResult());
}

TEST_P(BrowserWait, IdleConnectionsHoldBackNoCallback) {
  Start(1);
  // Any local program can connect and stay silent; each would have held the callback for
  // its own five seconds.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Client>(port_));
  std::this_thread::sleep_for(200ms);  // all taken in before the callback comes
  const auto start = Clock::now();
  EXPECT_EQ(Ok(kEnglishPage), Exchange(Callback("code=at-once&state=" + kState)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(took, 2000ms);
  RecordProperty("callback_with_10_idle_ms", std::to_string(took.count()));
  EXPECT_EQ("code at-once", NextResult());
}

TEST_P(BrowserWait, AFloodOfIdleConnectionsHoldsOnlyAFewDescriptorsAndTheCallbackStillComes) {
  Start(1);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<Client>(port_));
  std::this_thread::sleep_for(500ms);
  if (GetParam() == Build::Native) {
    // The listener, the standard streams and at most 128 connections: the rest wait in the
    // backlog, so a flood cannot use up the descriptors the sign-in needs.
    const auto fds = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(probe_->Pid()) + "/fd"),
                                   std::filesystem::directory_iterator());
    EXPECT_LT(fds, 150);
    RecordProperty("descriptors_during_flood", std::to_string(fds));
  }
  // Taken in once the first connections have had their five seconds.
  const auto start = Clock::now();
  EXPECT_EQ(Ok(kEnglishPage), Exchange(Callback("code=after-flood&state=" + kState)));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ("code after-flood", NextResult());
}

TEST_P(BrowserWait, OnlyTheLoopbackAddressItselfIsListenedOn) {
  Start(1);
  // 127.0.0.2 reaches this machine as well: a listener on every address would take it.
  EXPECT_FALSE(Client(port_, "127.0.0.2").Connected());
  EXPECT_EQ(Ok(kEnglishPage), Exchange(Callback("code=here&state=" + kState)));
  EXPECT_EQ("code here", NextResult());
}

TEST_P(BrowserWait, TricklingClientIsCutAfterFiveSeconds) {
  Start(1);
  Client trickle(port_);
  // One byte a second would hold a reader that bounds each read only, not the connection.
  std::thread slow([&] {
    for (char c : std::string("GET /cb?code=slow&state=" + kState)) {
      if (!trickle.Send(std::string(1, c))) return;
      std::this_thread::sleep_for(1s);
    }
  });
  const auto start = Clock::now();
  Client valid(port_);
  valid.Send(Callback("code=fast&state=" + kState));
  EXPECT_EQ(Ok(kEnglishPage), valid.ReadAll());
  EXPECT_LE(Clock::now() - start, 8000ms);
  EXPECT_EQ("code fast", NextResult());
  slow.join();
}

TEST_P(BrowserWait, NothingWithinTheLimitGivesNone) {
  const auto start = Clock::now();
  Start(1, 300);
  EXPECT_EQ("none", NextResult());
  EXPECT_LE(Clock::now() - start, 10s);
  EXPECT_EQ(0, probe_->Finish(30s).code);
}

INSTANTIATE_TEST_SUITE_P(Builds, BrowserWait, ::testing::Values(Build::Native, Build::Windows),
                         BuildName);

}  // namespace
}  // namespace TalvoE2e
