#include "quenmar/security/file_services.hpp"

#include <atomic>
#include <cerrno>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FaultyFiles;
using testing::read_file;
using testing::TempDir;
using Op = FaultyFiles::Op;

std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

TEST(Sha256, KnownDigestsInLowerCase) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << ::testing::PrintToString(c.input);
}

TEST(HashFileSha256, ReadsWholeFileInFixedPiecesAndClosesIt) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;
  };
  const Case cases[] = {
      {0, {0}},
      {kHashReadSize, {kHashReadSize, 0}},
      {kHashReadSize + 1, {kHashReadSize, 1, 0}},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    auto path = dir.write("file.bin", content);

    FaultyFiles files;
    auto file = OpenFile::open(path, files);
    ASSERT_TRUE(file.has_value());
    auto digest = hash_file_sha256(std::move(*file));
    ASSERT_TRUE(digest.has_value()) << digest.error().message;
    EXPECT_EQ(*digest, sha256_hex(content)) << c.size;
    EXPECT_EQ(files.read_sizes(), c.reads) << c.size;
    EXPECT_EQ(files.closes(), 1) << c.size;
  }
}

TEST(HashFileSha256, ReportsTheFirstReadErrorAndStillCloses) {
  TempDir dir;
  auto path = dir.write("file.bin", std::string(kHashReadSize * 2, 'x'));
  FaultyFiles files;
  files.fail(Op::Read, IoError::from_os(EIO), 1, /*skip=*/1);
  auto file = OpenFile::open(path, files);
  ASSERT_TRUE(file.has_value());
  auto digest = hash_file_sha256(std::move(*file));
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, std::error_code(EIO, std::system_category()));
  EXPECT_EQ(files.closes(), 1);
}

TEST(IoErrorText, SystemErrorsEndWithTheirNumber) {
  EXPECT_EQ(IoError::from_os(ENOENT).message, "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)).message,
            "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_windows(WindowsError::SharingViolation).message,
            "The process cannot access the file because it is being used by another process. (os error 32)");
  EXPECT_EQ(IoError::other("no se pudo leer el archivo").message, "no se pudo leer el archivo");
}

TEST(IsFileInUseError, OnlyRawLockAndAccessErrors) {
  struct Case {
    IoError error;
    bool in_use;
  };
  const Case cases[] = {
      {IoError::from_windows(WindowsError::AccessDenied), true},
      {IoError::from_windows(WindowsError::SharingViolation), true},
      {IoError::from_windows(WindowsError::LockViolation), true},
      {IoError::from_windows(WindowsError::UserMappedFile), true},
      {IoError::from_windows(WindowsError::FileNotFound), false},
      {IoError::from_windows(WindowsError::PathNotFound), false},
      {IoError::from_os(EACCES), true},
      {IoError::from_os(ETXTBSY), true},
      {IoError::from_os(ENOENT), false},
      {IoError::from_os(EIO), false},
      {IoError::other("Access is denied."), false},
      // Number 5 with no operating-system category is not the Windows error 5.
      {IoError{std::error_code(5, std::iostream_category()), "stream error"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_in_use_error(c.error), c.in_use) << c.error.message;
}

TEST(WriteAtomic, CreatesTheFolderChainAndReplacesAnExistingFile) {
  TempDir dir;
  auto target = dir / "a/b/c/state.json";
  ASSERT_TRUE(write_atomic(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer content").has_value());
  EXPECT_EQ(read_file(target), "second, longer content");
  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(dir.list("a/b/c"), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, BareFileNameGoesIntoTheCurrentFolder) {
  TempDir dir;
  auto previous = fs::current_path();
  fs::current_path(dir.path());
  auto written = write_atomic("settings.json", "{}");
  fs::current_path(previous);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"settings.json"});
}

TEST(WriteAtomic, EveryFailureKeepsTheOldContentAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    Op op;
    bool names_temporary;
  };
  const Case cases[] = {
      {"create", Op::CreateNew, true},
      {"write", Op::Write, true},
      {"flush", Op::Flush, false},
      {"rename", Op::Rename, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto target = dir.write("cache.json", "old content");
    FaultyFiles files;
    files.fail(c.op, IoError::from_windows(WindowsError::SharingViolation));
    auto written = write_atomic(target, std::string(300'000, 'n'), files);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().code, std::error_code(32, windows_error_category())) << c.name;
    EXPECT_EQ(written.error().message.find(" at path \"" + (dir / ".tmp").string()) != std::string::npos,
              c.names_temporary)
        << c.name << ": " << written.error().message;
    EXPECT_EQ(read_file(target), "old content") << c.name;
    EXPECT_THAT(temporary_files(dir.path()), ::testing::IsEmpty()) << c.name;
    EXPECT_EQ(files.calls(Op::Remove), c.op == Op::CreateNew ? 0 : 1) << c.name;
  }
}

TEST(WriteAtomic, AWriteThatAcceptsNothingFails) {
  TempDir dir;
  auto target = dir.write("cache.json", "old");
  FaultyFiles files;
  files.write_nothing_once();
  auto written = write_atomic(target, "new", files);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THAT(temporary_files(dir.path()), ::testing::IsEmpty());
}

TEST(WriteAtomic, ATakenTemporaryNameIsDrawnAgain) {
  TempDir dir;
  FaultyFiles files;
  files.fail(Op::CreateNew, IoError::from_os(EEXIST), 2);
  ASSERT_TRUE(write_atomic(dir / "x.json", "content", files).has_value());
  EXPECT_EQ(files.calls(Op::CreateNew), 3);
  EXPECT_EQ(read_file(dir / "x.json"), "content");
}

TEST(WriteAtomic, RealRenameFailureOverAFolderLeavesNothingBehind) {
  TempDir dir;
  dir.write("target/inside.txt", "keep");
  auto written = write_atomic(dir / "target", "bytes");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(read_file(dir / "target/inside.txt"), "keep");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"target"});
}

TEST(WriteAtomic, ConcurrentWritersAndAReaderOnlyEverSeeWholeFiles) {
  TempDir dir;
  auto target = dir / "state.json";
  const std::string initial(200'000, 'i');
  const std::string a(300'000, 'a');
  const std::string b(100'000, 'b');
  ASSERT_TRUE(write_atomic(target, initial).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto seen = read_file(target);
      if (seen != initial && seen != a && seen != b) ++torn;
    }
  });
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_atomic(target, content).has_value());
  };
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  done = true;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  auto final_content = read_file(target);
  EXPECT_TRUE(final_content == a || final_content == b);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"state.json"});
}

class HashWithRetry : public ::testing::Test {
 protected:
  Sleeper sleeper() {
    return [this](milliseconds wait) { waits.push_back(wait); };
  }
  TempDir dir;
  FaultyFiles files;
  std::vector<milliseconds> waits;
};

TEST_F(HashWithRetry, AFileHeldForAWhileIsHashedOnALaterAttempt) {
  auto path = dir.write("gta3.img", "archive");
  files.fail(Op::OpenRead, IoError::from_windows(WindowsError::SharingViolation), 3);
  auto digest = hash_file_with_retry(path, sleeper(), files);
  ASSERT_TRUE(digest.has_value()) << digest.error().message;
  EXPECT_EQ(*digest, sha256_hex("archive"));
  EXPECT_EQ(files.calls(Op::OpenRead), 4);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(200), milliseconds(400), milliseconds(800)}));
}

TEST_F(HashWithRetry, AReadFailingBecauseOfALockIsRetriedToo) {
  auto path = dir.write("samp.dll", "MZ");
  files.fail(Op::Read, IoError::from_windows(WindowsError::LockViolation));
  auto digest = read_and_hash_with_retry(path, sleeper(), files);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, sha256_hex("MZ"));
  EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(200)});
  EXPECT_EQ(files.closes(), 2);
}

TEST_F(HashWithRetry, AFileThatStaysLockedFailsAfterSixAttempts) {
  auto path = dir.write("gta_sa.exe", "MZ");
  files.fail(Op::OpenRead, IoError::from_windows(WindowsError::SharingViolation), 100);
  auto digest = hash_file_with_retry(path, sleeper(), files);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, std::error_code(32, windows_error_category()));
  EXPECT_EQ(files.calls(Op::OpenRead), 6);
  milliseconds total{0};
  for (auto wait : waits) total += wait;
  EXPECT_EQ(waits.size(), 5u);
  EXPECT_EQ(total, milliseconds(6200));
}

TEST_F(HashWithRetry, OtherErrorsFailAtOnce) {
  auto missing = hash_file_with_retry(dir / "missing.exe", sleeper(), files);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto path = dir.write("file", "x");
  files.fail(Op::Read, IoError::from_os(EIO));
  EXPECT_FALSE(hash_file_with_retry(path, sleeper(), files).has_value());
  EXPECT_THAT(waits, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quenmar::security
