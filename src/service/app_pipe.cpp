#include "service/app_pipe.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/hmac.h"
#include "platform/identity.h"
#include "text/utf.h"

namespace TalvoCli::AppPipe {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::span<const std::uint8_t>;

std::optional<std::string> KeyPath() {
  const std::optional<std::string> folder = Platform::DataFolder();
  if (!folder) return std::nullopt;
  return Platform::JoinPath(*folder, KeyFileName);
}

bool IsFile(const std::string& utf8Path) {
  std::error_code error;
  const std::filesystem::path path(std::u8string(utf8Path.begin(), utf8Path.end()));
  return std::filesystem::is_regular_file(path, error);
}

Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 2> LengthBytes(std::size_t n) {
  return {static_cast<std::uint8_t>(n % 256), static_cast<std::uint8_t>(n / 256 % 256)};
}

// The key never outlives the request; volatile writes, so that they are not dropped as stores
// to memory about to be freed.
struct WipedOnExit {
  std::string& bytes;
  ~WipedOnExit() {
    volatile char* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
};

// Reads at most `buffer.size()` bytes of the file: its size need not be trusted before it is
// known to be a key. The count read, none when the file cannot be read.
std::optional<std::size_t> ReadAtMost(const std::string& path, std::span<char> buffer) {
  Platform::OpenFile file;
  if (Platform::OpenFile::OpenForReading(path, file)) return std::nullopt;
  std::size_t size = 0;
  while (size < buffer.size()) {
    std::size_t got = 0;
    if (file.Read(buffer.data() + size, buffer.size() - size, got)) return std::nullopt;
    if (got == 0) break;
    size += got;
  }
  return size;
}

// The reply: its two length bytes and that many bytes of text, all before the deadline.
std::optional<std::string> ReadReply(Platform::PipeClient& pipe, Platform::Deadline deadline) {
  std::array<std::uint8_t, 2> length{};
  if (!ReadExactly(pipe, length, deadline)) return std::nullopt;
  const std::size_t size = length[0] + 256u * length[1];
  if (size == 0 || size > MaxReply) return std::nullopt;
  std::string reply(size, '\0');
  if (!ReadExactly(pipe, {reinterpret_cast<std::uint8_t*>(reply.data()), size}, deadline)) {
    return std::nullopt;
  }
  return Utf::Sanitize(reply);
}

}  // namespace

std::string PipeName() { return "OstrelleTalvo-" + Win32::CurrentSid().value_or(""); }

bool ServerIsMine(Platform::PipeClient& pipe) noexcept {
  try {
    const std::optional<std::string> me = Win32::CurrentSid();
    if (!me) return false;
    if (pipe.OwnerSid() != me) return false;
    return pipe.ServerSid() == me;
  } catch (...) {
    return false;
  }
}

bool ReadExactly(Platform::PipeClient& stream, std::span<std::uint8_t> buffer,
                 Platform::Deadline deadline) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const Platform::PipeRead read = stream.Read(buffer.subspan(filled), deadline);
    switch (read.status) {
      case Platform::PipeRead::Data:
        filled += read.count;
        break;
      case Platform::PipeRead::Ended:
        return false;
      case Platform::PipeRead::TimedOut:
        throw std::runtime_error("desktop application: no answer in time");
      default:
        throw std::runtime_error("desktop application: read failed");
    }
  }
  return true;
}

std::optional<std::string> Exchange(Platform::PipeClient& pipe, std::span<const std::uint8_t> key,
                                    std::string_view request, std::int32_t limitMs) noexcept {
  try {
    const std::string text = Utf::Sanitize(request);
    if (key.size() != KeySize || text.size() > 0xFFFF) return std::nullopt;
    const Platform::Deadline handshake = Clock::now() + HandshakeWait;
    std::array<std::uint8_t, 32> challenge{};
    if (!ReadExactly(pipe, challenge, handshake)) return std::nullopt;
    const std::optional<Platform::Sha256Digest> answer = Platform::HmacSha256(key, challenge);
    if (!answer || !pipe.Write(*answer, handshake)) return std::nullopt;
    std::array<std::uint8_t, 1> accepted{};
    if (!ReadExactly(pipe, accepted, handshake) || accepted[0] != 1) return std::nullopt;

    // Length and text go out in one write, so the application never sees half a request.
    std::vector<std::uint8_t> message;
    const auto length = LengthBytes(text.size());
    message.insert(message.end(), length.begin(), length.end());
    message.insert(message.end(), text.begin(), text.end());
    if (!pipe.Write(message, Clock::now() + HandshakeWait)) return std::nullopt;

    const auto limit = std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    return ReadReply(pipe, Clock::now() + limit);
  } catch (...) {
    return std::nullopt;
  }
}

bool Running() noexcept {
  try {
    const std::optional<std::string> keyPath = KeyPath();
    if (!keyPath || !IsFile(*keyPath)) return false;
    // Closed without a byte read or written: the application sees a connection that ends.
    const std::unique_ptr<Platform::PipeClient> pipe = Platform::ConnectPipe(PipeName(), ProbeWait);
    return pipe != nullptr && ServerIsMine(*pipe);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> Request(std::string_view request, std::int32_t limitMs) noexcept {
  try {
    const std::optional<std::string> path = KeyPath();
    if (!path) return std::nullopt;
    // One byte more than a key tells a longer file from a key.
    std::string key(KeySize + 1, '\0');
    const WipedOnExit wiped{key};
    if (ReadAtMost(*path, key) != KeySize) return std::nullopt;
    const std::unique_ptr<Platform::PipeClient> pipe = Platform::ConnectPipe(PipeName(), ConnectWait);
    // Another user's endpoint is left alone: its challenge is never read.
    if (pipe == nullptr || !ServerIsMine(*pipe)) return std::nullopt;
    return Exchange(*pipe, AsBytes(std::string_view(key).substr(0, KeySize)), request, limitMs);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace TalvoCli::AppPipe
