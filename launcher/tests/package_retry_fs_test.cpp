#include "quenmar/launcher/game_package/retry_fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/launcher/platform/socket_calls.hpp"
#include "support/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenmar::launcher::game_package::PackageFiles;
using quenmar::security::IoError;
using quenmar::security::WindowsError;

// Fails the first `failures` tries of every call with `error`, then does the real call.
class ScriptedFiles : public PackageFiles {
 public:
  int failures = 0;
  IoError error;
  int tries = 0;

  std::expected<void, IoError> create_directories(const fs::path& folder) override {
    if (fail()) return std::unexpected(error);
    return PackageFiles::create_directories(folder);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    if (fail()) return std::unexpected(error);
    return PackageFiles::rename(from, to);
  }
  std::expected<std::uint64_t, IoError> copy(const fs::path& from, const fs::path& to) override {
    if (fail()) return std::unexpected(error);
    return PackageFiles::copy(from, to);
  }

 private:
  bool fail() { return ++tries <= failures; }
};

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

enum class Op { CreateDirs, Rename, Copy };

// One call of the operation on fresh files; the error text or "ok".
std::string run(Op op, const fs::path& dir, const quenmar::security::Sleeper& sleep, PackageFiles& files) {
  using namespace quenmar::launcher::game_package;
  write_file(dir / "from", "content");
  switch (op) {
    case Op::CreateDirs: {
      auto result = create_dir_all_with_retry(dir / "a" / "b", sleep, files);
      return result ? "ok" : result.error().message;
    }
    case Op::Rename: {
      auto result = rename_with_retry(dir / "from", dir / "to", sleep, files);
      return result ? "ok" : result.error().message;
    }
    case Op::Copy: {
      auto result = copy_with_retry(dir / "from", dir / "to", sleep, files);
      return result ? "ok" : result.error().message;
    }
  }
  return "?";
}

TEST(RetriedFileOperationsTest, RetryOnlyWhileTheFileIsInUse) {
  struct Case {
    const char* name;
    IoError error;
    int failures;
    bool succeeds;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::vector<std::chrono::milliseconds> all_waits{200ms, 400ms, 800ms, 1600ms, 3200ms};
  const std::vector<Case> cases{
      {"sharing violation for good", IoError::from_windows(WindowsError::SharingViolation), 100, false, all_waits},
      {"access denied for good", IoError::from_windows(WindowsError::AccessDenied), 100, false, all_waits},
      {"lease held here", IoError::from_os(EAGAIN), 100, false, all_waits},
      {"free after two tries", IoError::from_windows(WindowsError::LockViolation), 2, true, {200ms, 400ms}},
      {"free on the sixth try", IoError::from_windows(WindowsError::UserMappedFile), 5, true, all_waits},
      {"disk full", IoError::from_windows(static_cast<WindowsError>(112)), 100, false, {}},
      {"not found", IoError::from_os(ENOENT), 100, false, {}},
      {"no system code", IoError::other("odd"), 100, false, {}},
  };
  for (Op op : {Op::CreateDirs, Op::Rename, Op::Copy}) {
    for (const auto& c : cases) {
      quenmar::launcher::testing::TempDir dir;
      ScriptedFiles files;
      files.failures = c.failures;
      files.error = c.error;
      std::vector<std::chrono::milliseconds> waits;
      std::string result = run(
          op, dir.path(), [&](std::chrono::milliseconds wait) { waits.push_back(wait); }, files);
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(op)));
      EXPECT_EQ(result, c.succeeds ? "ok" : c.error.message);
      EXPECT_EQ(waits, c.waits);
      EXPECT_EQ(files.tries, c.succeeds ? c.failures + 1 : static_cast<int>(c.waits.size()) + 1);
    }
  }
}

TEST(RetriedFileOperationsTest, RealCallsReplaceAndReportTheSystemError) {
  using namespace quenmar::launcher::game_package;
  quenmar::launcher::testing::TempDir dir;
  int sleeps = 0;
  auto sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  auto& files = system_package_files();

  EXPECT_TRUE(create_dir_all_with_retry(dir.path() / "x" / "y", sleep, files));
  EXPECT_TRUE(create_dir_all_with_retry(dir.path() / "x" / "y", sleep, files)) << "an existing folder is success";
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));

  write_file(dir.path() / "src", "new content");
  write_file(dir.path() / "dst", "an older and longer content");
  auto copied = copy_with_retry(dir.path() / "src", dir.path() / "dst", sleep, files);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, 11u);
  EXPECT_EQ(read_file(dir.path() / "dst"), "new content");

  write_file(dir.path() / "old", "old");
  ASSERT_TRUE(rename_with_retry(dir.path() / "src", dir.path() / "old", sleep, files));
  EXPECT_EQ(read_file(dir.path() / "old"), "new content");
  EXPECT_FALSE(fs::exists(dir.path() / "src"));

  auto missing_copy = copy_with_retry(dir.path() / "missing", dir.path() / "dst", sleep, files);
  ASSERT_FALSE(missing_copy);
  EXPECT_EQ(missing_copy.error().code, std::errc::no_such_file_or_directory);
  auto missing_rename = rename_with_retry(dir.path() / "missing", dir.path() / "dst", sleep, files);
  ASSERT_FALSE(missing_rename);
  EXPECT_EQ(missing_rename.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir.path() / "dst"), "new content");
  EXPECT_EQ(sleeps, 0);
}

// Before the kill at a chosen step the other threads leave their socket calls: the end returns
// only once a thread inside one has left it. Run in a process of its own: the end is for good.
TEST(SocketCalls, TheEndWaitsForTheThreadInsideACall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto end_while_inside = [] {
    std::atomic<bool> inside{false}, left{false}, ended{false};
    std::thread caller([&] {
      {
        const quenmar::launcher::platform::SocketCall call;
        inside = true;
        // In until the end has returned, which is the fault, or for 2 s.
        const auto limit = std::chrono::steady_clock::now() + 2s;
        while (!ended && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        left = true;
      }
    });
    while (!inside) std::this_thread::sleep_for(1ms);
    quenmar::launcher::platform::stop_socket_calls();
    const bool waited = left;
    ended = true;
    caller.join();
    std::_Exit(waited ? 0 : 1);
  };
  EXPECT_EXIT(end_while_inside(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
