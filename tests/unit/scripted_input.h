#pragma once
// Standard input for tests: the given physical lines, then the end of input.
#include <deque>
#include <optional>
#include <string>

#include "shell/repl.h"

namespace TalvoCli::Testing {

/// Feeds the program's line reading the lines, then the end of input; restores standard
/// input when done.
class ScriptedInput {
 public:
  explicit ScriptedInput(std::deque<std::string> lines) : lines_(std::move(lines)) {
    previous_ = Program::SetLineSource([this]() -> std::optional<std::string> {
      ++reads_;
      if (lines_.empty()) return std::nullopt;
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      return line;
    });
  }
  ~ScriptedInput() { Program::SetLineSource(std::move(previous_)); }
  ScriptedInput(const ScriptedInput&) = delete;
  ScriptedInput& operator=(const ScriptedInput&) = delete;
  int Reads() const { return reads_; }

 private:
  std::deque<std::string> lines_;
  Program::LineSource previous_;
  int reads_ = 0;
};

}  // namespace TalvoCli::Testing
