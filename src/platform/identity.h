#pragma once
// Who a process or a kernel object belongs to, as SID text: the standard "S-1-..." form on
// Windows, the numeric user id on POSIX. Texts are compared ordinally (exact, case-sensitive).
// Every failure gives none; nothing is raised and everything obtained is released.
#include <cstdint>
#include <optional>
#include <string>

namespace TalvoCli::Win32 {

/// A handle carried through neutral code. Windows: a HANDLE. POSIX: a process id for the
/// process functions, an open file descriptor for OwnerSid.
using NativeHandle = std::intptr_t;

/// The current process (Windows: its pseudo-handle, which is never closed).
NativeHandle CurrentProcess();

/// SID text of the user of that process's access token (POSIX: the effective uid for the
/// current process, the owner of /proc/<pid> for another).
std::optional<std::string> TokenUser(NativeHandle process);

/// SID text of the user running the process with that id; none when there is no such process
/// or it cannot be queried.
std::optional<std::string> ProcessSid(std::uint32_t processId);

/// SID text of the owner recorded for a kernel object (POSIX: the owner of what the
/// descriptor refers to; for a connected socket, the user at the other end); none when no
/// owner is recorded.
std::optional<std::string> OwnerSid(NativeHandle object);

/// The SID text of the user running this program, read afresh.
inline std::optional<std::string> CurrentSid() { return TokenUser(CurrentProcess()); }

}  // namespace TalvoCli::Win32
