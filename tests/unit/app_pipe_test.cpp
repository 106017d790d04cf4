// The desktop-application exchange over a scripted connection: what the program writes, what
// it accepts from the application, and how long it is willing to wait for each part.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <deque>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/hmac.h"
#include "platform/identity.h"
#include "private_data_folder.h"
#include "service/app_pipe.h"

namespace TalvoCli {
namespace {

using Clock = std::chrono::steady_clock;
using Platform::PipeRead;

// A connection whose other end plays a script: each step is some bytes (handed out no faster
// than one step per read) or an event. Everything written is kept.
class ScriptedPipe final : public Platform::PipeClient {
 public:
  // One step of the script; bytes is used only when status is Data.
  struct Step {
    PipeRead::Status status;
    std::string bytes;
  };
  static Step Bytes(std::string bytes) { return {PipeRead::Data, std::move(bytes)}; }
  static Step End() { return {PipeRead::Ended, {}}; }
  static Step Timeout() { return {PipeRead::TimedOut, {}}; }
  static Step Failure() { return {PipeRead::Failed, {}}; }

  // The steps go into a deque so Read can take from the front and shorten a Data step that was
  // only partly handed out.
  explicit ScriptedPipe(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  // Each call records its deadline and gives at most one step. A Data step larger than the buffer
  // is cut: a 2-byte buffer takes "de" from "def" and leaves "f" at the front for the next read.
  PipeRead Read(std::span<std::uint8_t> buffer, Platform::Deadline deadline) override {
    deadlines.push_back(deadline);
    // Running past the script reads as the stream ending, so a test that reads too far sees an end
    // instead of hanging.
    if (steps_.empty()) return {PipeRead::Ended, 0};
    Step& step = steps_.front();
    if (step.status != PipeRead::Data) {
      const PipeRead::Status status = step.status;
      steps_.pop_front();
      return {status, 0};
    }
    const std::size_t count = std::min(buffer.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), count, buffer.begin());
    step.bytes.erase(0, count);
    if (step.bytes.empty()) steps_.pop_front();
    return {PipeRead::Data, count};
  }

  // The bytes are kept even when writable is false, so a test can see what was attempted before
  // the write failed.
  bool Write(std::span<const std::uint8_t> bytes, Platform::Deadline) override {
    written.append(bytes.begin(), bytes.end());
    return writable;
  }

  std::optional<std::string> OwnerSid() override { return owner; }
  std::optional<std::string> ServerSid() override { return server; }

  // True while any step remains, including the rest of a partly read Data step.
  bool Unread() const { return !steps_.empty(); }

  std::string written;
  // One entry per Read call, in call order, so its size counts the reads.
  std::vector<Platform::Deadline> deadlines;
  bool writable = true;
  std::optional<std::string> owner, server;

 private:
  std::deque<Step> steps_;
};

// A view over the string's own bytes with no copy, so the string must outlive the span.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A 32-byte key; the 31- and 33-byte keys below are refused.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";
// A 32-byte challenge, which is why the "cut short" case sends only its first 31 bytes.
const std::string kChallenge = "challenge-bytes-challenge-bytes!";

// The expected answer is the 32-byte HMAC-SHA256 of the challenge, keyed with kKey.
std::string Answer() {
  const auto digest = Platform::HmacSha256(AsBytes(kKey), AsBytes(kChallenge));
  return std::string(digest->begin(), digest->end());
}

// A two-byte little-endian length, low byte first. For example, 24 gives 0x18 0x00 and 4097 gives
// 0x01 0x10. It is exact only below 65536.
std::string Length(std::size_t n) {
  return {static_cast<char>(n % 256), static_cast<char>(n / 256)};
}

std::optional<std::string> Exchange(ScriptedPipe& pipe, std::string_view request = "terminal-token",
                                    std::int32_t limitMs = 130000) {
  return AppPipe::Exchange(pipe, AsBytes(kKey), request, limitMs);
}

// ReadExactly fills the whole buffer from as many reads as it takes. Here the reads give 2, then
// 1, then 2 bytes, which makes "abcde". It returns false when the stream ends before the buffer is
// full, and it throws on a timeout or a failure.
TEST(AppPipeReadExactly, FillsFromShortReadsOrSaysTheStreamEnded) {
  using S = ScriptedPipe;
  std::uint8_t buffer[5] = {};
  const auto deadline = Clock::now() + std::chrono::seconds(1);

  S pieces({S::Bytes("ab"), S::Bytes("c"), S::Bytes("def")});
  EXPECT_TRUE(AppPipe::ReadExactly(pieces, buffer, deadline));
  EXPECT_EQ("abcde", std::string(buffer, buffer + 5));
  EXPECT_TRUE(pieces.Unread());  // "f" is left for the next read

  S shortStream({S::Bytes("ab"), S::End()});
  EXPECT_FALSE(AppPipe::ReadExactly(shortStream, buffer, deadline));

  S untouched({S::Failure()});
  // An empty buffer needs no read at all, so the Failure step is never reached and no deadline is
  // recorded.
  EXPECT_TRUE(AppPipe::ReadExactly(untouched, std::span<std::uint8_t>(), deadline));
  EXPECT_TRUE(untouched.deadlines.empty());

  // Failures travel on to the caller.
  S late({S::Bytes("a"), S::Timeout()});
  EXPECT_THROW(AppPipe::ReadExactly(late, buffer, deadline), std::runtime_error);
  S broken({S::Failure()});
  EXPECT_THROW(AppPipe::ReadExactly(broken, buffer, deadline), std::runtime_error);
}

TEST(AppPipeExchange, AnswersTheChallengeAndSendsTheRequestWithItsLength) {
  using S = ScriptedPipe;
  struct Case {
    std::string request, lengthBytes;
  };
  // "terminal-token" is 14 bytes (0x0e) and "terminal-token students:read" is 28 (0x1c).
  const Case cases[] = {{"terminal-token", std::string("\x0e\x00", 2)},
                        {"terminal-token students:read", std::string("\x1c\x00", 2)}};
  for (const Case& c : cases) {
    // The challenge and the reply arrive in pieces, as a stream may deliver them.
    S pipe({S::Bytes(kChallenge.substr(0, 7)), S::Bytes(kChallenge.substr(7)), S::Bytes("\x01"),
            S::Bytes(Length(24)), S::Bytes(R"({"access_token":)"), S::Bytes(R"("a.b.c"})")});
    EXPECT_EQ(R"({"access_token":"a.b.c"})", Exchange(pipe, c.request));
    // The program writes the answer first, then the request's length and the request itself.
    EXPECT_EQ(Answer() + c.lengthBytes + c.request, pipe.written);
    EXPECT_FALSE(pipe.Unread());
  }
}

TEST(AppPipeExchange, RefusalsAndBrokenRepliesGiveNone) {
  using S = ScriptedPipe;
  // The request as written after acceptance: its 14-byte length, then its text.
  const std::string request = Length(14) + "terminal-token";
  struct Case {
    const char* what;
    std::vector<S::Step> script;
    std::string written;
    bool leftUnread = false;
  };
  // The wire order is: read the challenge, write the answer, read one acceptance byte (only 1
  // accepts), write the request, then read the reply length and the reply. Each case's written
  // field shows how far the exchange got. leftUnread marks scripts that still hold bytes after the
  // refusal.
  const Case cases[] = {
      {"challenge cut short", {S::Bytes(kChallenge.substr(0, 31)), S::End()}, ""},
      {"challenge never comes", {S::Timeout()}, ""},
      {"closed before accepting", {S::Bytes(kChallenge), S::End()}, Answer()},
      {"refused with 0", {S::Bytes(kChallenge), S::Bytes(std::string(1, '\0')), S::Bytes(Length(2) + "{}")},
       Answer(), true},
      {"refused with 2", {S::Bytes(kChallenge), S::Bytes("\x02")}, Answer()},
      {"acceptance never comes", {S::Bytes(kChallenge), S::Timeout()}, Answer()},
      {"reply length 0", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(0))},
       Answer() + request},
      {"reply length 4,097", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(4097)),
                              S::Bytes(std::string(4097, 'x'))},
       Answer() + request, true},
      {"reply cut short", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(10)),
                           S::Bytes("12345"), S::End()},
       Answer() + request},
      {"reply length cut short", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes("\x05"), S::End()},
       Answer() + request},
      {"reply too late", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(5)), S::Timeout()},
       Answer() + request},
      {"reply read fails", {S::Bytes(kChallenge), S::Bytes("\x01"), S::Failure()},
       Answer() + request},
  };
  for (const Case& c : cases) {
    S pipe(c.script);
    EXPECT_EQ(std::nullopt, Exchange(pipe)) << c.what;
    EXPECT_EQ(c.written, pipe.written) << c.what;
    EXPECT_EQ(c.leftUnread, pipe.Unread()) << c.what;  // nothing is read past a refusal
  }
}

TEST(AppPipeExchange, ReplyOfTheLargestSizeComesWholeAndInvalidUtf8IsReplaced) {
  using S = ScriptedPipe;
  const std::string largest(4096, 'x');
  // The length and all 4096 bytes come in one step, so Read hands them out in whatever pieces the
  // caller's buffers ask for.
  S full({S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(4096) + largest)});
  EXPECT_EQ(largest, Exchange(full));

  // The literal is split so that \xff cannot swallow the "b" that follows it. The stray \xff and
  // the truncated \xc3 at the end each become U+FFFD.
  S invalid({S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(4) + "a\xff" "b\xc3")});
  EXPECT_EQ("a\xef\xbf\xbd" "b\xef\xbf\xbd", Exchange(invalid));
}

TEST(AppPipeExchange, HandshakeIsBoundedAndTheReplyGetsTheCallersLimit) {
  using S = ScriptedPipe;
  S pipe({S::Bytes(kChallenge), S::Bytes("\x01"), S::Bytes(Length(2)), S::Bytes("{}")});
  const auto start = Clock::now();
  ASSERT_EQ("{}", Exchange(pipe, "terminal-token", 130000));
  const auto end = Clock::now();
  // The four reads are the challenge, the acceptance, the reply length and the reply text.
  ASSERT_EQ(4u, pipe.deadlines.size());
  // Challenge and acceptance share a few seconds, not the reply's limit.
  EXPECT_EQ(pipe.deadlines[0], pipe.deadlines[1]);
  // The deadline is fixed during the call, so it must lie between start and end, each plus
  // HandshakeWait.
  EXPECT_GE(pipe.deadlines[0], start + AppPipe::HandshakeWait);
  EXPECT_LE(pipe.deadlines[0], end + AppPipe::HandshakeWait);
  // The reply's length and text share one deadline, the caller's limit from the request on.
  EXPECT_EQ(pipe.deadlines[2], pipe.deadlines[3]);
  EXPECT_GE(pipe.deadlines[2], start + std::chrono::milliseconds(130000));
  EXPECT_LE(pipe.deadlines[2], end + std::chrono::milliseconds(130000));
}

TEST(AppPipeExchange, WrongSizedKeyOrFailedWriteEndsIt) {
  using S = ScriptedPipe;
  // Only a key of kKey's 32 bytes is used. Either wrong size ends the exchange before any read.
  for (std::size_t size : {31u, 33u}) {
    S pipe({S::Bytes(kChallenge)});
    const std::string key(size, 'k');
    EXPECT_EQ(std::nullopt, AppPipe::Exchange(pipe, AsBytes(key), "terminal-token", 1000));
    EXPECT_TRUE(pipe.deadlines.empty());
  }
  S deaf({S::Bytes(kChallenge), S::Bytes("\x01")});
  // Here the answer's write fails, so the exchange stops with the acceptance byte still in the
  // script.
  deaf.writable = false;
  EXPECT_EQ(std::nullopt, Exchange(deaf));
  EXPECT_TRUE(deaf.Unread());  // the acceptance is not waited for
}

#ifndef _WIN32
// POSIX only: a FIFO is a key file that never ends. Read whole, it would hold the request
// until its writer goes (and a huge regular file would be held in memory all at once).
TEST(AppPipeRequest, TheKeyFileIsReadNoFurtherThanOneByteMoreThanAKey) {
  Testing::PrivateDataFolder data;
  std::filesystem::create_directories(data.Folder());
  const std::string path = (data.Folder() / std::string(AppPipe::KeyFileName)).string();
  // Owner-only permissions on a FIFO at the key file's path.
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  // Opened for both reading and writing, it never blocks here and its reader never sees an end.
  const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string bytes(64, 'k');
  // Sixty-four bytes is more than one byte past a 32-byte key, so a bounded read already has
  // enough to reject the file.
  ASSERT_EQ(64, ::write(writer, bytes.data(), bytes.size()));

  // This runs on its own thread, so a reader stuck waiting for the FIFO's end shows up as a
  // timeout instead of a hung test.
  auto request = std::async(std::launch::async, [] { return AppPipe::Request("terminal-token", 1000); });
  // Taken before the writer is closed; closing it would let even an unbounded reader finish.
  const bool returned = request.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ::close(writer);  // lets a reader that waits for the end finish
  EXPECT_TRUE(returned) << "the key file was read to its end";
  // A key file longer than a key yields no request.
  EXPECT_EQ(std::nullopt, request.get());
}
#endif

TEST(AppPipeServerIsMine, EndpointAndServerMustBothBeThisUser) {
  const std::optional<std::string> me = Win32::CurrentSid();
  ASSERT_TRUE(me.has_value());
  // Appending a character gives a SID that differs from the current one.
  const std::string other = *me + "0";
  struct Case {
    std::optional<std::string> owner, server;
    bool mine;
  };
  // Both owner and server must equal the current SID; a missing value on either side fails.
  const Case cases[] = {
      {me, me, true},
      {other, me, false},
      {me, other, false},
      {std::nullopt, me, false},
      {me, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ScriptedPipe pipe({});
    pipe.owner = c.owner;
    pipe.server = c.server;
    EXPECT_EQ(c.mine, AppPipe::ServerIsMine(pipe))
        << c.owner.value_or("none") << " " << c.server.value_or("none");
  }
  // The pipe name ends with the current user's SID.
  EXPECT_EQ("OstrelleTalvo-" + *me, AppPipe::PipeName());
}

}  // namespace
}  // namespace TalvoCli
