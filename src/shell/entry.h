#pragma once
#include <string>
#include <vector>

namespace TalvoCli {

/// Runs the program on the command-line words (UTF-8) and flushes its output; what the
/// operating system's entry point returns. Nothing escapes it as an exception.
int RunProcess(std::vector<std::string> words) noexcept;

}  // namespace TalvoCli
