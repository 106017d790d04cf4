#include <windows.h>
#include <sddl.h>

#include "endpoint.h"
#include "platform/identity.h"
#include "text/utf.h"

namespace TalvoFakeApp {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string w = TalvoCli::Utf::ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

class PipeConnection final : public Connection {
 public:
  explicit PipeConnection(HANDLE pipe) : pipe_(pipe) {}
  ~PipeConnection() override {
    // Closing discards what the client has not read yet: wait until it has (or has gone).
    ::FlushFileBuffers(pipe_);
    ::DisconnectNamedPipe(pipe_);
    ::CloseHandle(pipe_);
  }

  bool Read(void* buffer, std::size_t size) override {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
      DWORD got = 0;
      if (!::ReadFile(pipe_, at, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
      at += got;
      size -= got;
    }
    return true;
  }

  bool Write(const void* bytes, std::size_t size) override {
    DWORD done = 0;
    return ::WriteFile(pipe_, bytes, static_cast<DWORD>(size), &done, nullptr) && done == size;
  }

 private:
  HANDLE pipe_;
};

class PipeEndpoint final : public Endpoint {
 public:
  PipeEndpoint(std::wstring path, std::wstring descriptor)
      : path_(std::move(path)), descriptor_(std::move(descriptor)) {}
  ~PipeEndpoint() override {
    if (next_ != INVALID_HANDLE_VALUE) ::CloseHandle(next_);
  }

  // One instance waits for a client at all times, so the pipe never vanishes between two
  // connections.
  bool Open(std::string& error) {
    next_ = NewInstance();
    if (next_ == INVALID_HANDLE_VALUE) error = "cannot create the pipe (error " + std::to_string(::GetLastError()) + ")";
    return next_ != INVALID_HANDLE_VALUE;
  }

  std::unique_ptr<Connection> Accept() override {
    // A client that came and went before this call is still a connection (ERROR_NO_DATA).
    if (!::ConnectNamedPipe(next_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED &&
        ::GetLastError() != ERROR_NO_DATA) {
      return nullptr;
    }
    const HANDLE connected = next_;
    next_ = NewInstance();
    if (next_ == INVALID_HANDLE_VALUE) {
      ::CloseHandle(connected);
      return nullptr;
    }
    return std::make_unique<PipeConnection>(connected);
  }

 private:
  HANDLE NewInstance() {
    // Wine records an owner for the pipe only when the descriptor names one.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    const HANDLE pipe = ::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &attributes);
    ::LocalFree(sd);
    return pipe;
  }

  std::wstring path_, descriptor_;
  HANDLE next_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<Endpoint> Listen(const EndpointOptions& options, std::string& error) {
  const std::optional<std::string> me = TalvoCli::Win32::CurrentSid();
  if (!me) {
    error = "cannot read this user's SID";
    return nullptr;
  }
  const std::string owner = options.owner.value_or(*me);
  // Only this user may connect; the owner is whoever the test says.
  const std::string descriptor = "O:" + owner + "D:P(A;;GA;;;" + *me + ")";
  auto endpoint = std::make_unique<PipeEndpoint>(Wide(R"(\\.\pipe\)" + options.name), Wide(descriptor));
  if (!endpoint->Open(error)) return nullptr;
  return endpoint;
}

}  // namespace TalvoFakeApp
