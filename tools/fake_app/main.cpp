// talvo-fake-app: a stand-in for the desktop application that signs the terminal in, serving
// its channel for the current user until it is stopped. One build per platform: a Unix socket
// on POSIX, a named pipe on Windows (run under Wine).
//
//   talvo-fake-app [--data-folder DIR] [--key-size N | --no-key | --wrong-key]
//                  [--reply TEXT | --reply-file FILE | --reply-size N] [--cut-short]
//                  [--refuse | --close-after-challenge | --silent] [--delay-ms N]
//                  [--owner SID] [--listen-as-uid N] [--record FILE]
//
// --data-folder   where "ipc.key" is written (default: the program's data folder)
// --key-size N    the key file holds N random bytes (default 32), which are also the key
// --no-key        removes the key file instead of writing one
// --wrong-key     the key file holds other bytes than the key the answer is checked with
// --reply TEXT    the reply to every accepted request (default {"error":"declined"})
// --reply-file F  the reply is the content of F, read afresh for each request
// --reply-size N  the reply is N bytes of "x" announced as N (0 and above 4,096 allowed)
// --cut-short     the reply ends halfway through, after its announced length
// --refuse        answers the challenge's answer with 0
// --close-after-challenge  ends the connection after the answer, without acceptance
// --silent        sends nothing on a connection and holds it until the client goes
// --delay-ms N    waits that long before replying
// --owner SID     Windows: the owner recorded on the pipe (default: this user)
// --listen-as-uid N  POSIX, as root: serves as that user from a socket file of this one
// --record FILE   appends what each connection did, one line per event
//
// Prints "ready" once it serves. A wrong answer to the challenge is always refused with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "endpoint.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/hmac.h"
#include "service/app_pipe.h"

namespace TalvoFakeApp {
namespace {

struct Options {
  std::optional<std::string> dataFolder;
  int keySize = 32;
  bool noKey = false, wrongKey = false;
  std::string reply = R"({"error":"declined"})";
  std::optional<std::string> replyFile;
  std::optional<std::size_t> replySize;
  bool cutShort = false, refuse = false, closeAfterChallenge = false, silent = false;
  int delayMs = 0;
  std::optional<std::string> record;
  EndpointOptions endpoint;
};

bool Number(const char* text, long long low, long long high, long long& out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && out >= low && out <= high;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long n = 0;
    auto takes = [&](bool ok) { return value != nullptr && ok && ++i; };
    if (word == "--no-key") o.noKey = true;
    else if (word == "--wrong-key") o.wrongKey = true;
    else if (word == "--cut-short") o.cutShort = true;
    else if (word == "--refuse") o.refuse = true;
    else if (word == "--close-after-challenge") o.closeAfterChallenge = true;
    else if (word == "--silent") o.silent = true;
    else if (word == "--data-folder" && takes(true)) o.dataFolder = value;
    else if (word == "--reply" && takes(true)) o.reply = value;
    else if (word == "--reply-file" && takes(true)) o.replyFile = value;
    else if (word == "--record" && takes(true)) o.record = value;
    else if (word == "--owner" && takes(true)) o.endpoint.owner = value;
    else if (word == "--key-size" && takes(Number(value, 0, 1 << 20, n))) o.keySize = static_cast<int>(n);
    else if (word == "--reply-size" && takes(Number(value, 0, 65535, n))) o.replySize = n;
    else if (word == "--delay-ms" && takes(Number(value, 0, 1 << 30, n))) o.delayMs = static_cast<int>(n);
    else if (word == "--listen-as-uid" && takes(Number(value, 1, 0x7FFFFFFF, n))) o.endpoint.listenAsUid = n;
    else return std::nullopt;
  }
  return o;
}

class Recorder {
 public:
  explicit Recorder(const std::optional<std::string>& path) {
    if (path) file_.open(*path, std::ios::app | std::ios::binary);
  }
  void operator()(const std::string& line) {
    if (!file_.is_open()) return;
    file_ << line << "\n";
    file_.flush();
  }

 private:
  std::ofstream file_;
};

std::string RandomBytes(std::size_t size) {
  std::random_device random;
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes (or removes) the key file and gives the key the answers are checked with.
std::optional<std::string> PlaceKey(const Options& o, std::string& error) {
  const std::optional<std::string> folder = o.dataFolder ? o.dataFolder : TalvoCli::Platform::DataFolder();
  if (!folder) {
    error = "no data folder";
    return std::nullopt;
  }
  const std::string path = TalvoCli::Platform::JoinPath(*folder, TalvoCli::AppPipe::KeyFileName);
  const std::string key = RandomBytes(static_cast<std::size_t>(o.keySize));
  if (o.noKey) {
    std::remove(path.c_str());
    return key;
  }
  error = TalvoCli::Platform::MakeFolders(*folder);
  if (error.empty()) error = TalvoCli::Platform::AtomicWrite(path, o.wrongKey ? RandomBytes(key.size()) : key);
  if (!error.empty()) return std::nullopt;
  return key;
}

std::string ReplyText(const Options& o) {
  if (o.replySize) return std::string(*o.replySize, 'x');
  if (o.replyFile) {
    std::ifstream in(*o.replyFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return o.reply;
}

void Serve(Connection& client, const Options& o, const std::string& key, Recorder& record) {
  record("connected");
  if (o.silent) {
    char byte;
    while (client.Read(&byte, 1)) {
    }
    record("client gone");
    return;
  }
  const std::string challenge = RandomBytes(32);
  std::string answer(32, '\0');
  if (!client.Write(challenge.data(), challenge.size()) || !client.Read(answer.data(), answer.size())) {
    record("closed before answering");
    return;
  }
  const auto expected = TalvoCli::Platform::HmacSha256(AsBytes(key), AsBytes(challenge));
  const bool right = expected && answer == std::string(expected->begin(), expected->end());
  record(right ? "answer right" : "answer wrong");
  if (o.closeAfterChallenge) return;
  const char accepted = right && !o.refuse ? 1 : 0;
  if (!client.Write(&accepted, 1) || accepted != 1) return;

  unsigned char length[2];
  if (!client.Read(length, 2)) {
    record("closed before the request");
    return;
  }
  std::string request(length[0] + 256u * length[1], '\0');
  if (!client.Read(request.data(), request.size())) {
    record("request cut short");
    return;
  }
  record("request " + Hex(std::string(reinterpret_cast<char*>(length), 2)) + " " + request);
  if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
  const std::string reply = ReplyText(o);
  const std::string sent = o.cutShort ? reply.substr(0, reply.size() / 2) : reply;
  const unsigned char size[2] = {static_cast<unsigned char>(reply.size() % 256),
                                 static_cast<unsigned char>(reply.size() / 256 % 256)};
  // Recorded first: a client that refuses the length may close before the text is written.
  record("reply " + std::to_string(reply.size()) +
         (o.cutShort ? " cut to " + std::to_string(sent.size()) : std::string()));
  if (client.Write(size, 2)) client.Write(sent.data(), sent.size());
}

int Run(const Options& o) {
  std::string error;
  const std::optional<std::string> key = PlaceKey(o, error);
  if (!key) {
    std::cerr << "talvo-fake-app: " << error << "\n";
    return 1;
  }
  Recorder record(o.record);
  EndpointOptions endpoint = o.endpoint;
  endpoint.name = TalvoCli::AppPipe::PipeName();
  const std::unique_ptr<Endpoint> server = Listen(endpoint, error);
  if (!server) {
    std::cerr << "talvo-fake-app: " << error << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (;;) {
    std::unique_ptr<Connection> client = server->Accept();
    if (!client) {
      std::cerr << "talvo-fake-app: accepting a client failed\n";
      return 1;
    }
    Serve(*client, o, *key, record);
  }
}

}  // namespace
}  // namespace TalvoFakeApp

int main(int argc, char** argv) {
  const std::optional<TalvoFakeApp::Options> options = TalvoFakeApp::Parse(argc, argv);
  if (!options) {
    std::cerr << "usage: talvo-fake-app [--data-folder DIR] [--key-size N | --no-key | --wrong-key]\n"
                 "         [--reply TEXT | --reply-file FILE | --reply-size N] [--cut-short]\n"
                 "         [--refuse | --close-after-challenge | --silent] [--delay-ms N]\n"
                 "         [--owner SID] [--listen-as-uid N] [--record FILE]\n";
    return 2;
  }
  return TalvoFakeApp::Run(*options);
}
