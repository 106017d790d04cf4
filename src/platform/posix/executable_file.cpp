/*
 * Answers questions about a file on disk: its length and its SHA-256 digest, plus empty version
 * texts once the file is known to exist. Failing system calls throw a system_error carrying errno;
 * a digest that cannot be made throws a runtime_error.
 */
#include "platform/executable_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace TalvoCli::Platform {
namespace {

// errno must still hold the failed call's code when this runs, so nothing may come between that
// call and Throw.
[[noreturn]] void Throw(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::int64_t FileLength(const std::string& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) Throw("cannot examine " + path);
  return static_cast<std::int64_t>(facts.st_size);
}

std::string FileSha256(const std::string& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) Throw("cannot open " + path);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  // The file is hashed in 4096-byte reads, so a 10000-byte file takes 4096, 4096 and 1808 bytes,
  // and then a read of 0 ends the loop.
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Throw("cannot read " + path);
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != 32) throw std::runtime_error("SHA-256 failed");
  // The result is the 32 raw digest bytes, not hex text.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

VersionTexts ReadVersionTexts(const std::string& path) {
  FileLength(path);  // a missing file is an error, as on Windows
  return {};
}

}  // namespace TalvoCli::Platform
