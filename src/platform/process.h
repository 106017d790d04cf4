#pragma once
// Starting other programs: the user's command shell and the desktop's default handler.
#include <string>
#include <string_view>

namespace TalvoCli::Platform {

/// Runs `command` (passed unchanged) in the user's command shell, sharing this process's
/// console and standard streams, and waits for it without a limit; its exit status is
/// ignored. False when the shell could not be started or waited for.
bool RunShell(std::string_view command);

/// Asks the desktop to open `address` with its default handler, without waiting for it and
/// without any output. False on any failure, also when there is no desktop to ask.
bool OpenWithDefaultHandler(std::string_view address) noexcept;

/// The text as one word typed at the user's command line, for hints the user copies: in
/// single quotes, each single quote doubled on Windows and written '\'' for a POSIX shell.
std::string QuoteWord(std::string_view text);

}  // namespace TalvoCli::Platform
