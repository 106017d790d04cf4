#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace TalvoCli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopEvent, IsManualResetAndWaitsAtMostItsLimit) {
  Platform::StopEvent event;
  EXPECT_FALSE(event.IsSet());
  const auto start = Clock::now();
  EXPECT_FALSE(event.Wait(50ms));
  EXPECT_GE(Clock::now() - start, 40ms);

  event.Set();
  event.Set();
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0ms));
  EXPECT_TRUE(event.Wait(10ms));  // waiting does not consume it

  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(20ms));  // nothing left over from the two Sets
}

TEST(StopEvent, SetFromAnotherThreadEndsTheWait) {
  Platform::StopEvent event;
  const auto start = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    event.Set();
  });
  EXPECT_TRUE(event.Wait(10s));
  EXPECT_LT(Clock::now() - start, 5s);
  setter.join();
}

#ifndef _WIN32
// Windows delivers Ctrl-C only through a console, which the test run has none of; the
// session's end-to-end tests press it in a terminal.
TEST(InterruptHandler, InterruptSetsTheEventAndTheProcessGoesOn) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  Platform::StopEvent event;
  Platform::InstallInterruptHandler(event);
  ASSERT_EQ(0, std::raise(SIGINT));
  EXPECT_TRUE(event.Wait(1s));
  event.Reset();
  ASSERT_EQ(0, std::raise(SIGINT));
  EXPECT_TRUE(event.IsSet());
  ::sigaction(SIGINT, &before, nullptr);
}
#endif

}  // namespace
}  // namespace TalvoCli
