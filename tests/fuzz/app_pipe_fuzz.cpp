// The desktop channel's exchange against an endpoint that sends anything: the input's first
// byte picks how the bytes arrive (pieces of 1 to 16 bytes) and how the stream ends (closed,
// timed out, failed); the rest is what the endpoint sends. A reply is given only after the
// acceptance byte 1, it is valid UTF-8 read from at most 4,096 bytes, and what was written is
// the answer to the challenge, then the length-prefixed request.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/hmac.h"
#include "platform/pipe_client.h"
#include "service/app_pipe.h"
#include "text/utf.h"

namespace {

namespace Platform = TalvoCli::Platform;

class ScriptedEndpoint final : public Platform::PipeClient {
 public:
  ScriptedEndpoint(std::span<const std::uint8_t> sent, std::size_t piece, Platform::PipeRead::Status end)
      : sent_(sent), piece_(piece), end_(end) {}

  Platform::PipeRead Read(std::span<std::uint8_t> buffer, Platform::Deadline) override {
    FUZZ_CHECK(!buffer.empty());
    if (read_ == sent_.size()) return {end_, 0};
    const std::size_t count = std::min({buffer.size(), piece_, sent_.size() - read_});
    std::copy_n(sent_.begin() + static_cast<std::ptrdiff_t>(read_), count, buffer.begin());
    read_ += count;
    return {Platform::PipeRead::Data, count};
  }
  bool Write(std::span<const std::uint8_t> bytes, Platform::Deadline) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::optional<std::string> OwnerSid() override { return std::nullopt; }
  std::optional<std::string> ServerSid() override { return std::nullopt; }

  std::size_t Consumed() const { return read_; }
  std::vector<std::uint8_t> written;

 private:
  std::span<const std::uint8_t> sent_;
  std::size_t piece_;
  Platform::PipeRead::Status end_;
  std::size_t read_ = 0;
};

constexpr std::string_view kRequest = "terminal-token students:read";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr Platform::PipeRead::Status kEnds[] = {
      Platform::PipeRead::Ended, Platform::PipeRead::TimedOut, Platform::PipeRead::Failed,
      Platform::PipeRead::Ended};
  const std::span<const std::uint8_t> sent(data + 1, size - 1);
  ScriptedEndpoint endpoint(sent, 1 + (data[0] & 15), kEnds[(data[0] >> 4) & 3]);
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);

  const std::optional<std::string> reply = TalvoCli::AppPipe::Exchange(endpoint, key, kRequest, 130000);
  FUZZ_CHECK(endpoint.Consumed() <= sent.size());
  if (!reply) return 0;

  // Challenge, acceptance byte, two length bytes, then exactly the reply's bytes.
  FUZZ_CHECK(sent.size() >= 35);
  FUZZ_CHECK(sent[32] == 1);
  const std::size_t length = sent[33] + 256u * sent[34];
  FUZZ_CHECK(length >= 1 && length <= TalvoCli::AppPipe::MaxReply);
  FUZZ_CHECK(endpoint.Consumed() == 35 + length);
  FUZZ_CHECK(TalvoCli::Utf::IsValid(*reply));
  const std::string_view raw(reinterpret_cast<const char*>(sent.data()) + 35, length);
  if (TalvoCli::Utf::IsValid(raw)) FUZZ_CHECK(*reply == raw);

  const auto answer = Platform::HmacSha256(key, sent.first(32));
  FUZZ_CHECK(answer.has_value());
  std::vector<std::uint8_t> expected(answer->begin(), answer->end());
  expected.push_back(static_cast<std::uint8_t>(kRequest.size()));
  expected.push_back(0);
  expected.insert(expected.end(), kRequest.begin(), kRequest.end());
  FUZZ_CHECK(endpoint.written == expected);
  return 0;
}
