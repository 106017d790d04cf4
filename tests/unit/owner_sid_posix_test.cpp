// The owner of a connected socket is the user at the other end, not whoever made the
// descriptor. Linux only: the Windows build reads owners of named pipes, covered where the
// desktop channel is.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/identity.h"

namespace TalvoCli {
namespace {

TEST(OwnerSid, ASocketsOwnerIsThePeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve from another user";
  const std::string path = "/tmp/talvo-owner-" + std::to_string(::getpid());
  ::unlink(path.c_str());
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // The server: another user, listening until the test has connected.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    ::listen(listener, 1);
    (void)!::write(ready[1], "x", 1);
    const int client = ::accept(listener, nullptr, nullptr);
    char byte;
    (void)!::read(client, &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(1, ::read(ready[0], &byte, 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));

  EXPECT_EQ("65534", Win32::OwnerSid(fd));
  EXPECT_EQ(std::to_string(::geteuid()), Win32::CurrentSid());

  (void)!::write(fd, "x", 1);
  ::close(fd);
  int status = 0;
  ::waitpid(server, &status, 0);
  ::unlink(path.c_str());
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace TalvoCli
#endif
