#pragma once
// Runs a program on a pseudo-terminal, as a user at a terminal would: what it prints is read
// from the terminal's other side, and keys are typed into it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace TalvoE2e {

class PtyChild {
 public:
  /// Starts argv[0] with the arguments on a new terminal of the given size, with exactly the
  /// environment entries given ("NAME=value").
  PtyChild(const std::vector<std::string>& argv, std::vector<std::string> environment,
           unsigned short columns = 100, unsigned short rows = 30);
  /// Kills the program if it is still running.
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  /// Types the bytes, as they are (a control character like "\x03" included).
  void Type(const std::string& keys);

  /// Reads until what the terminal showed since the last Expect contains `text`; true when
  /// it did within the limit. Carriage returns are dropped from what is read.
  bool Expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));

  /// Everything the terminal showed so far, carriage returns dropped.
  const std::string& Shown() const { return shown_; }

  /// Where in Shown() the text found by the last Expect ends.
  std::size_t Matched() const { return expectFrom_; }

  /// Waits for the program to end and reads what it showed last; its exit code, or -1 when
  /// it did not end within the limit or was ended by a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  bool ReadSome(int timeoutMs);

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string shown_;
  std::size_t expectFrom_ = 0;
};

}  // namespace TalvoE2e
