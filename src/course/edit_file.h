#pragma once
// Edit files: a lesson page exported as Markdown, with its receipt beside it holding the
// export's base. Both are written only as new files, so an export never overwrites anything,
// and read back under a byte limit with strict UTF-8. Nothing here prints or talks to the
// service; failures come back as values of three kinds for the commands to report.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace TalvoCli::EditFile {

/// An input/output failure, a denied access or an invalid argument, with what failed and,
/// when the system reported one, its error code (`AlreadyExists` tells the one code apart).
using Failure = Platform::FileFailure;
using Status = Platform::FileStatus;  // none: success

/// The most Markdown an export writes or an import reads, in bytes of UTF-8.
inline constexpr std::size_t MarkdownLimit = 524288;
/// The exact size of an export's base, and the limit its receipt is read with.
inline constexpr std::size_t BaseSize = 108;

/// Where `Read` takes its bytes from.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  /// Up to `size` bytes into `into`; `got` is 0 at the end.
  virtual Status Read(char* into, std::size_t size, std::size_t& got) = 0;
};

/// A file opened for reading, as a byte stream.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(Platform::OpenFile& file) : file_(file) {}
  Status Read(char* into, std::size_t size, std::size_t& got) override { return file_.Read(into, size, got); }

 private:
  Platform::OpenFile& file_;
};

/// The receipt's path: the edit file's path followed by ".talvo-edit".
std::string Receipt(std::string_view path);

/// The text of at most `limit` bytes of the stream, a leading UTF-8 byte-order mark skipped.
/// Takes at most limit + 1 bytes and leaves the stream open. Fails with "Edit file exceeds
/// the byte limit." when there is more, with the stream's failures, and as an invalid
/// argument when the bytes are not well-formed UTF-8.
Status Read(ByteStream& stream, std::size_t limit, std::string& text);

/// Writes the receipt (the base) and then the edit file (the Markdown) at `path`, both as new
/// files. Fails as an invalid argument for text that is not well-formed; with "Invalid
/// Markdown export." for a Markdown over the limit or a base not of BaseSize bytes, before
/// touching anything; with the already-exists code when either file exists. A failure
/// after the receipt was created removes what this call created; a file that was there
/// before is never touched.
Status Export(const std::string& path, std::string_view markdown, std::string_view base);

/// Exports under the first free automatic name in `folder` (`SafeName` of the title, then
/// " - 2" up to " - 100", each with ".md"), passing over names where a file or folder
/// stands at the name or at its receipt, and over a name taken between that test and the
/// export. `written` gets the folder, the path separator and the name. Fails with "No free
/// file name for this page." after the hundredth name, and with any other failure of
/// Export at once.
Status ExportNamed(const std::string& folder, std::string_view title, std::string_view markdown,
                   std::string_view base, std::string& written);

/// The stem of automatic names: the title in NFC, letters, digits, marks and "-" kept, runs
/// of anything else one space, at most 80 UTF-16 units, spaces and "-" trimmed, device
/// names given a "Page " prefix, "Page" for nothing.
std::string SafeName(std::string_view title);

/// Runs in ExportNamed between finding a name free and exporting to it. Tests put a file
/// there to stand for another program; empty otherwise.
extern std::function<void(const std::string& candidate)> AfterNameTest;

}  // namespace TalvoCli::EditFile
