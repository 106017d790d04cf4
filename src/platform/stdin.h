#pragma once
// Reading standard input, from a console or a redirection.
#include <optional>
#include <string>

namespace TalvoCli::Platform {

/// The next piece of standard input as UTF-8 (at least one byte), none at the end of input.
/// An interrupt (Ctrl-C) that cuts a read short is not the end of input: the read is made
/// again. A console gives what was typed, line ends included; a redirection gives its bytes
/// unchanged (invalid UTF-8 is the caller's to handle).
std::optional<std::string> ReadInput();

}  // namespace TalvoCli::Platform
