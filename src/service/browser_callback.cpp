// The browser's side of a sign-in: waiting for the redirect on the loopback listener,
// reading the callback's code and answering the browser.
#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/loopback.h"
#include "service/browser_login.h"
#include "shell/messages.h"
#include "text/html.h"
#include "text/utf.h"

namespace TalvoCli::BrowserLogin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kHeadBytes = 8192;
constexpr std::size_t kCodeUnits = 128;
constexpr std::string_view kCallbackStart = "GET /cb?";
constexpr std::string_view kCallbackEnd = " HTTP/1.1";
// The answer is a few hundred bytes; a browser that does not take them in this time loses them.
constexpr int kWriteLimitMs = 1000;

int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A connection whose request is still being read, with the moment it is dropped.
struct Pending {
  std::unique_ptr<Platform::LoopbackConnection> connection;
  Clock::time_point deadline;
  std::string head;
};

enum class HeadRead { Partial, Whole, Failed };

// Takes what the connection has to give now. Whole once the client closed its side, the
// head ended or the buffer is full.
HeadRead ReadMore(Pending& pending) {
  std::array<char, kHeadBytes> buffer;
  std::size_t got = 0;
  const auto status =
      pending.connection->Read(std::span(buffer).first(kHeadBytes - pending.head.size()), 0, got);
  if (status == Platform::SocketStatus::TimedOut) return HeadRead::Partial;
  if (status != Platform::SocketStatus::Done) return HeadRead::Failed;
  if (got == 0) return HeadRead::Whole;
  pending.head.append(buffer.data(), got);
  // Bytes above 0x7F read as "?", never as CR or LF: searching the bytes is searching the text.
  const bool ended = pending.head.find("\r\n\r\n") != std::string::npos;
  return ended || pending.head.size() == kHeadBytes ? HeadRead::Whole : HeadRead::Partial;
}

// Answers a whole head; its code when it is the valid callback.
std::optional<std::string> Answer(Pending& pending, std::string_view state) {
  std::optional<std::string> code = CallbackCode(pending.head, state);
  const std::string body = AnswerBody(code.has_value());
  // A browser that went away still signs in: the code is what counts.
  if (pending.connection->Write(AnswerHead(code.has_value(), body.size()), kWriteLimitMs)) {
    pending.connection->Write(body, kWriteLimitMs);
  }
  return code;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of an escape "%XX" at `at`, -1 when there is none.
int EscapedByte(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int high = HexValue(text[at + 1]), low = HexValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::size_t SequenceLength(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string DecodeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const int lead = EscapedByte(value, i);
    if (lead < 0) {
      out += value[i++];
      continue;
    }
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      i += 3;
      continue;
    }
    // A character written as several escapes is decoded only when they form it whole.
    std::string bytes(1, static_cast<char>(lead));
    const std::size_t length = SequenceLength(lead);
    while (length > 0 && bytes.size() < length) {
      const int next = EscapedByte(value, i + 3 * bytes.size());
      if (next < 0) break;
      bytes += static_cast<char>(next);
    }
    if (length > 0 && bytes.size() == length && Utf::IsValid(bytes)) {
      out += bytes;
      i += 3 * length;
    } else {
      out.append(value.substr(i, 3));
      i += 3;
    }
  }
  return out;
}

std::optional<std::string> CallbackCode(std::string_view head, std::string_view state) {
  std::string text(head);
  std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }, '?');
  const std::string_view line = std::string_view(text).substr(0, text.find("\r\n"));
  if (!line.starts_with(kCallbackStart) || !line.ends_with(kCallbackEnd)) return std::nullopt;
  const std::string_view query =
      line.substr(kCallbackStart.size(), line.size() - kCallbackStart.size() - kCallbackEnd.size());

  std::optional<std::string> code, given;
  for (std::size_t start = 0; start <= query.size();) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view name = piece.substr(0, equals);
    if (name == "code") code = DecodeValue(piece.substr(equals + 1));
    if (name == "state") given = DecodeValue(piece.substr(equals + 1));
  }
  if (!given || *given != state || !code || Utf::Utf16Length(*code) > kCodeUnits) return std::nullopt;
  return code;
}

std::string AnswerBody(bool valid) {
  if (!valid) return {};
  return R"(<!doctype html><meta charset="utf-8"><title>Talvo</title><p style="font:16px system-ui;margin:48px">)" +
         Html::Encode(Messages::T("browser_done_page")) + "</p>";
}

std::string AnswerHead(bool valid, std::size_t bodyBytes) {
  return std::string(valid ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
         "Content-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(bodyBytes) + "\r\n\r\n";
}

std::optional<std::string> Wait(Platform::LoopbackListener& listener, std::string_view state,
                                std::int32_t limitMs) {
  const auto start = Clock::now();
  const auto end = start + milliseconds(limitMs);
  const auto elapsed = [&] {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  };
  // Every open connection is waited on at once, each with its own few seconds from its
  // acceptance: a client that connects and stays silent (any local user can) holds back no
  // other. Kept in the order they were accepted.
  std::vector<Pending> open;
  std::vector<Platform::LoopbackConnection*> connections;
  std::vector<bool> readable;
  while (elapsed() < limitMs) {
    const auto now = Clock::now();
    std::erase_if(open, [&](const Pending& pending) { return pending.deadline <= now; });
    auto wake = end;
    connections.clear();
    for (const Pending& pending : open) {
      wake = std::min(wake, pending.deadline);
      connections.push_back(pending.connection.get());
    }
    // Past the cap, newcomers wait in the listener's backlog until a place frees up.
    bool acceptable = false;
    const auto status = listener.WaitAny(open.size() < MaxOpenConnections, connections, LeftMs(wake),
                                         readable, acceptable);
    if (status == Platform::SocketStatus::Failed) throw std::runtime_error("the sign-in listener failed");
    if (status == Platform::SocketStatus::TimedOut) continue;

    for (std::size_t i = 0; i < open.size(); ++i) {
      if (!readable[i]) continue;
      const HeadRead read = ReadMore(open[i]);
      if (read == HeadRead::Partial) continue;
      // A failed read is closed without an answer.
      if (read == HeadRead::Whole) {
        if (std::optional<std::string> code = Answer(open[i], state)) return code;
      }
      open[i].connection.reset();
    }
    std::erase_if(open, [](const Pending& pending) { return pending.connection == nullptr; });

    while (acceptable && open.size() < MaxOpenConnections) {
      std::unique_ptr<Platform::LoopbackConnection> connection;
      const auto accepted = listener.Accept(0, connection);
      if (accepted == Platform::SocketStatus::TimedOut) break;
      if (accepted == Platform::SocketStatus::Failed) throw std::runtime_error("the sign-in listener failed");
      open.push_back({std::move(connection), Clock::now() + milliseconds(ConnectionLimitMs), {}});
    }
  }
  return std::nullopt;
}

}  // namespace TalvoCli::BrowserLogin
