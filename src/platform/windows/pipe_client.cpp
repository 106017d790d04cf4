#include "platform/pipe_client.h"

#include <windows.h>

#include <algorithm>

#include "platform/identity.h"
#include "text/utf.h"

namespace TalvoCli::Platform {
namespace {

using Clock = std::chrono::steady_clock;

DWORD RemainingMs(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFE));
}

// kernel32's GetNamedPipeServerProcessId, bound by name on first use.
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* processId) {
  using Function = BOOL(WINAPI*)(HANDLE, PULONG);
  static const Function function = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? Function{}
               : reinterpret_cast<Function>(
                     reinterpret_cast<void*>(::GetProcAddress(kernel, "GetNamedPipeServerProcessId")));
  }();
  return function != nullptr && function(pipe, processId);
}

class NamedPipeClient final : public PipeClient {
 public:
  NamedPipeClient(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~NamedPipeClient() override {
    ::CloseHandle(pipe_);
    ::CloseHandle(event_);
  }
  NamedPipeClient(const NamedPipeClient&) = delete;
  NamedPipeClient& operator=(const NamedPipeClient&) = delete;

  PipeRead Read(std::span<std::uint8_t> buffer, Deadline deadline) override {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    DWORD got = 0;
    const Outcome outcome = Transfer(
        [&](OVERLAPPED* overlapped) { return ::ReadFile(pipe_, buffer.data(), size, nullptr, overlapped); },
        deadline, got);
    switch (outcome) {
      case Outcome::Done:
        // A read that completes with nothing is the end of the stream, as for a broken pipe.
        return got > 0 ? PipeRead{PipeRead::Data, got} : PipeRead{PipeRead::Ended, 0};
      case Outcome::Ended:
        return {PipeRead::Ended, 0};
      case Outcome::TimedOut:
        return {PipeRead::TimedOut, 0};
      default:
        return {PipeRead::Failed, 0};
    }
  }

  bool Write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      DWORD done = 0;
      const Outcome outcome = Transfer(
          [&](OVERLAPPED* overlapped) { return ::WriteFile(pipe_, bytes.data(), size, nullptr, overlapped); },
          deadline, done);
      if (outcome != Outcome::Done || done == 0) return false;
      bytes = bytes.subspan(done);
    }
    return true;
  }

  std::optional<std::string> OwnerSid() override {
    return Win32::OwnerSid(reinterpret_cast<Win32::NativeHandle>(pipe_));
  }

  std::optional<std::string> ServerSid() override {
    ULONG processId = 0;
    if (!GetNamedPipeServerProcessId(pipe_, &processId)) return std::nullopt;
    return Win32::ProcessSid(processId);
  }

 private:
  enum class Outcome { Done, Ended, TimedOut, Failed };

  // Starts one overlapped operation and waits for it until the deadline. On time-out the
  // operation is cancelled and its end awaited, so the buffer is never written to after this
  // returns and the handle can be closed safely.
  template <class Start>
  Outcome Transfer(Start start, Deadline deadline, DWORD& count) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    if (!start(&overlapped) && ::GetLastError() != ERROR_IO_PENDING) return Broken(::GetLastError());
    bool timedOut = false;
    if (::WaitForSingleObject(event_, RemainingMs(deadline)) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_, &overlapped);
      timedOut = true;
    }
    // Waits for the operation to end, cancelled or not.
    if (!::GetOverlappedResult(pipe_, &overlapped, &count, TRUE)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_OPERATION_ABORTED && timedOut ? Outcome::TimedOut : Broken(error);
    }
    // A transfer that finished just as the deadline passed counts: its bytes are taken.
    return Outcome::Done;
  }

  static Outcome Broken(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA
               ? Outcome::Ended
               : Outcome::Failed;
  }

  HANDLE pipe_;
  HANDLE event_;
};

}  // namespace

std::unique_ptr<PipeClient> ConnectPipe(std::string_view name, std::chrono::milliseconds wait) {
  const std::u16string utf16 = Utf::ToUtf16(std::string(R"(\\.\pipe\)") + std::string(name));
  const std::wstring path(utf16.begin(), utf16.end());
  const Deadline deadline = Clock::now() + wait;
  for (;;) {
    // Overlapped, so that every read and write can be bounded and cancelled on this thread.
    // Identification level only: a server may learn who connected but never act as this user.
    const HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                      nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (event == nullptr) {
        ::CloseHandle(pipe);
        return nullptr;
      }
      return std::make_unique<NamedPipeClient>(pipe, event);
    }
    const DWORD error = ::GetLastError();
    const DWORD left = RemainingMs(deadline);
    if (left == 0 || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY)) return nullptr;
    // A busy pipe is waited for until an instance is free; a missing one is tried again soon.
    if (error == ERROR_PIPE_BUSY && ::WaitNamedPipeW(path.c_str(), left)) continue;
    ::Sleep(std::min<DWORD>(RemainingMs(deadline), 10));
  }
}

}  // namespace TalvoCli::Platform
