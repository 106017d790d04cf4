#pragma once
// The process's standard streams and console.
#include <string_view>

namespace TalvoCli::Platform {

enum class Stream { Out, Err };

/// Restricts run-time library loading to the system directory; the result is ignored.
void RestrictLibrarySearch();

/// Switches console output, then input, to UTF-8 without byte-order mark. Returns false when
/// the output switch failed (there is no console when the streams are pipes).
bool SwitchConsoleToUtf8();

/// Writes the bytes (UTF-8) as they are: no translation of line ends. False when they could
/// not be written (a full disk, a device error); a reader that went away (a closed pipe) is
/// not a failure: the rest of the output simply has nowhere to go.
bool Write(Stream stream, std::string_view utf8);

/// The platform's line terminator.
std::string_view LineEnd();

}  // namespace TalvoCli::Platform
