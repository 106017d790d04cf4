// The per-user lock around changes of the stored login, and the stored login's own rules,
// against the real platform lock under a private name.
#include "service/keyring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/data_folder.h"
#include "platform/user_lock.h"
#include "private_data_folder.h"
#include "service/api_error.h"

namespace TalvoCli {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each test gets a lock of its own: a made-up SID text names the Windows mutex, and the POSIX
// lock file lies in a private data folder. So tests running at the same time, and the
// end-to-end tests in the same Wine prefix, never meet.
class KeyringLock : public ::testing::Test {
 protected:
  void SetUp() override {
    sid_ = "S-1-5-21-" + std::to_string(std::random_device{}()) + "-" +
           std::to_string(Clock::now().time_since_epoch().count());
    Keyring::SetSidReader([sid = sid_] { return std::optional<std::string>(sid); });
    Keyring::SetLockWait(milliseconds(3000));
  }
  void TearDown() override {
    Keyring::SetSidReader({});
    Keyring::SetLockWait(Keyring::LockWait);
  }

  // Asked from another thread: the thread that ran CoordinateRun would just enter a Windows
  // mutex it still owned again.
  bool LockIsFree() {
    bool free = false;
    std::thread([&] {
      Platform::UserLock lock;
      free = lock.Acquire(sid_, milliseconds(0)) == Platform::LockStatus::Acquired;
    }).join();
    return free;
  }

  std::filesystem::path LockFile() const { return data_.Folder() / "terminal.lock"; }

  Testing::PrivateDataFolder data_;
  std::string sid_;
};

// Holds the lock on a thread of its own until told to let go.
class Holder {
 public:
  Holder(const std::string& sid) {
    thread_ = std::thread([this, sid] {
      Platform::UserLock lock;
      held_ = lock.Acquire(sid, milliseconds(0)) == Platform::LockStatus::Acquired;
      ready_ = true;
      while (!letGo_) std::this_thread::sleep_for(milliseconds(1));
    });
    while (!ready_) std::this_thread::sleep_for(milliseconds(1));
  }
  ~Holder() { LetGo(); }
  bool Held() const { return held_; }
  void LetGo() {
    letGo_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false}, held_{false}, letGo_{false};
};

TEST_F(KeyringLock, CoordinatePassesTheResultBack) {
  EXPECT_EQ("login", Keyring::Coordinate([] { return std::string("login"); }));
  std::unique_ptr<int> moved = Keyring::Coordinate([] { return std::make_unique<int>(7); });
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(7, *moved);
  int runs = 0;
  Keyring::Coordinate([&] { ++runs; });
  EXPECT_EQ(1, runs);
  EXPECT_TRUE(LockIsFree());
}

TEST_F(KeyringLock, UnreadableSidIsUnavailableBeforeAnyLock) {
  for (const std::optional<std::string>& sid : {std::optional<std::string>(), {""}}) {
    Keyring::SetSidReader([sid] { return sid; });
    bool ran = false;
    try {
      Keyring::CoordinateRun([&] { ran = true; });
      ADD_FAILURE() << "no failure";
    } catch (const ApiError& e) {
      EXPECT_EQ("unavailable", e.Code);
      EXPECT_EQ(0, e.Status);
      EXPECT_FALSE(e.Body.has_value());
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(std::filesystem::exists(LockFile()));  // POSIX: the lock was never opened
  }
}

// What leaves the operation: `code` is the ApiError code expected, or empty when the very
// failure thrown must arrive unchanged.
struct FailureCase {
  const char* name;
  std::function<void()> raise;
  std::string code;
};

TEST_F(KeyringLock, OperationFailuresArriveWithTheLockReleased) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const FailureCase cases[] = {
      {"keyring", [] { throw std::runtime_error("keyring"); }, ""},
      {"service error", [] { throw ApiError("token_revoked", 401, std::nullopt); }, ""},
      {"input/output", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       ""},
      {"access denied", [&] { throw std::system_error(denied, "open"); }, "unavailable"},
      {"not permitted",
       [] { throw std::system_error(std::make_error_code(std::errc::operation_not_permitted)); },
       "unavailable"},
      {"file access denied", [&] { throw std::filesystem::filesystem_error("write", "x", denied); },
       "unavailable"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr thrown;
    try {
      Keyring::CoordinateRun([&] {
        try {
          c.raise();
        } catch (...) {
          thrown = std::current_exception();
          throw;
        }
      });
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      if (c.code.empty()) {
        ASSERT_TRUE(thrown) << "the operation did not run: " << e.what();
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& original) {
          EXPECT_EQ(&original, &e) << "another failure arrived: " << e.what();
        }
      } else {
        const auto* error = dynamic_cast<const ApiError*>(&e);
        ASSERT_NE(nullptr, error) << e.what();
        EXPECT_EQ(c.code, error->Code);
        EXPECT_EQ(0, error->Status);
      }
    }
    EXPECT_TRUE(LockIsFree());
  }
}

TEST_F(KeyringLock, WaitRunsOutWhileAnotherHolds) {
  Holder holder(sid_);
  ASSERT_TRUE(holder.Held());
  Keyring::SetLockWait(milliseconds(300));
  bool ran = false;
  const auto start = Clock::now();
  try {
    Keyring::CoordinateRun([&] { ran = true; });
    ADD_FAILURE() << "no failure";
  } catch (const ApiError& e) {
    EXPECT_EQ("unavailable", e.Code);
  }
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_FALSE(ran);
  EXPECT_GE(waited.count(), 300);
  EXPECT_LT(waited.count(), 1300);
}

TEST_F(KeyringLock, WaiterGetsTheLockOnceItIsLetGo) {
  Holder holder(sid_);
  ASSERT_TRUE(holder.Held());
  std::thread letGo([&] {
    std::this_thread::sleep_for(milliseconds(200));
    holder.LetGo();
  });
  const auto start = Clock::now();
  EXPECT_EQ(1, Keyring::Coordinate([] { return 1; }));
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  letGo.join();
  EXPECT_GE(waited.count(), 150);
  EXPECT_LT(waited.count(), 1500);  // not the whole 3 s wait
}

TEST(AccessDenied, RecognisesThePlatformsCodes) {
  EXPECT_TRUE(Platform::IsAccessDenied(std::make_error_code(std::errc::permission_denied)));
  EXPECT_TRUE(Platform::IsAccessDenied(std::make_error_code(std::errc::operation_not_permitted)));
  EXPECT_FALSE(Platform::IsAccessDenied(std::make_error_code(std::errc::io_error)));
  EXPECT_FALSE(Platform::IsAccessDenied(std::error_code()));
#ifdef _WIN32
  // ERROR_ACCESS_DENIED, and ERROR_INVALID_DATA whose number is EACCES's.
  EXPECT_TRUE(Platform::IsAccessDenied(std::error_code(5, std::system_category())));
  EXPECT_FALSE(Platform::IsAccessDenied(std::error_code(13, std::system_category())));
#else
  EXPECT_TRUE(Platform::IsAccessDenied(std::error_code(EACCES, std::system_category())));
  EXPECT_FALSE(Platform::IsAccessDenied(std::error_code(EIO, std::system_category())));
#endif
}

#ifndef _WIN32
// The file store and the lock file of the POSIX build. (The Windows store is the user's
// Credential Manager, shared with the end-to-end tests: those cover it.)

TEST_F(KeyringLock, LockThatIsNotALockFailsOutsideTheServiceErrors) {
  std::filesystem::create_directories(LockFile());  // open() of it fails with EISDIR
  try {
    Keyring::CoordinateRun([] { ADD_FAILURE() << "ran"; });
    ADD_FAILURE() << "no failure";
  } catch (const ApiError& e) {
    ADD_FAILURE() << "a service error: " << e.Code;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(0u, std::string(e.what()).rfind("lock: open: ", 0)) << e.what();
  }
}

class FileStore : public ::testing::Test {
 protected:
  std::string Stored() {
    std::ifstream in(data_.Folder() / "terminal.login", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Store(const std::string& bytes) {
    std::filesystem::create_directories(data_.Folder());
    std::ofstream(data_.Folder() / "terminal.login", std::ios::binary) << bytes;
  }
  Testing::PrivateDataFolder data_;
};

TEST_F(FileStore, SavesExactlyTheTextAndReadsBackReplacements) {
  Keyring::Save("{\"a\":\"\xc3\xa9\"}");
  EXPECT_EQ("{\"a\":\"\xc3\xa9\"}", Stored());  // no byte-order mark, no terminator
  Keyring::Save("x\xff");                       // invalid UTF-8 is stored as U+FFFD
  EXPECT_EQ("x\xef\xbf\xbd", Stored());

  Store("\xc3(abc\xed\xa0\x80");
  EXPECT_EQ("\xef\xbf\xbd(abc\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", Keyring::Load());
  Store("");
  EXPECT_EQ(std::nullopt, Keyring::Load());  // an empty entry is no login
}

TEST_F(FileStore, DeleteRemovesOnlyItsOwnEntry) {
  Keyring::Save("kept");
  EXPECT_FALSE(Keyring::CredDelete("Another target", Keyring::GenericType, 0));
  EXPECT_FALSE(Keyring::CredDelete(Keyring::Target, 2, 0));
  EXPECT_FALSE(Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 1));
  EXPECT_EQ("kept", Keyring::Load());
  EXPECT_TRUE(Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0));
  EXPECT_FALSE(Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0));
  EXPECT_EQ(std::nullopt, Keyring::Load());
}

TEST_F(FileStore, SaveFailsWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(data_.Folder().parent_path());
  std::ofstream(data_.Folder()) << "a file where the folder goes";
  try {
    Keyring::Save("login");
    ADD_FAILURE() << "no failure";
  } catch (const ApiError&) {
    ADD_FAILURE() << "a service error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("keyring", e.what());
  }
  EXPECT_EQ(std::nullopt, Keyring::Load());
}
#endif

}  // namespace
}  // namespace TalvoCli
