#pragma once
// Captures what the program prints, per stream, in place of the console.
#include <string>

#include "platform/console.h"
#include "shell/out.h"

namespace TalvoCli::Testing {

class RecordingOut final : public Out::Sink {
 public:
  RecordingOut() { previous_ = Out::SetSink(this); }
  ~RecordingOut() override { Out::SetSink(previous_); }
  RecordingOut(const RecordingOut&) = delete;
  RecordingOut& operator=(const RecordingOut&) = delete;

  void Write(Platform::Stream stream, std::string_view bytes) override {
    (stream == Platform::Stream::Out ? out_ : err_).append(bytes);
  }
  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  Out::Sink* previous_ = nullptr;
  std::string out_, err_;
};

/// One printed line: the text and this platform's line end (texts that hold line feeds
/// keep them; only the line's end is the platform's).
inline std::string Line(std::string_view text) {
  return std::string(text).append(Platform::LineEnd());
}

}  // namespace TalvoCli::Testing
