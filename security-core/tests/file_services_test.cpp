/*
 * Exercises hashing, atomic replacement, cleanup of leftover temporaries and retrying on locked
 * files, on real files in a temporary folder. Where a failure is needed, the call goes through a
 * FaultyFiles object, which is told beforehand which operation fails, with what error and how
 * often, and is asked afterwards how many calls, reads and closes it saw. The atomic write tests
 * check both the target's content and the folder listing, because a failed write must leave
 * neither a changed target nor a stray temporary. The retry tests pass in a sleeper that records
 * the waits instead of sleeping. A few tests need links, share modes or POSIX renames and are
 * skipped where the platform lacks them.
 */
#include "quenmar/security/file_services.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quenmar/security/file_system.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FaultyFiles;
using testing::read_file;
using testing::TempDir;
using Op = FaultyFiles::Op;

// Looks at one folder only, not below it, and accepts any name that starts with .tmp. The order is
// whatever the directory iterator gives, so a caller expecting several names would have to sort
// them; the callers here expect none.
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
  // PrintToString escapes the input, since one case holds a zero byte and a byte that is not valid
  // UTF-8. That case also shows that the hash goes by the string's length and does not stop at a
  // zero.
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << ::testing::PrintToString(c.input);
}

TEST(HashFileSha256, ReadsWholeFileInFixedPiecesAndClosesIt) {
  TempDir dir;
  struct Case {
    std::size_t size;
    // What each read is expected to return, in order. The closing 0 is the end of the file, so a
    // file of exactly one piece still takes two reads, and an empty file takes one.
    std::vector<std::size_t> reads;
  };
  const Case cases[] = {
      {0, {0}},
      {kHashReadSize, {kHashReadSize, 0}},
      {kHashReadSize + 1, {kHashReadSize, 1, 0}},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // Stepping by 7 makes neighbouring bytes differ and reaches values above 0x7f, so reordered or
    // sign-mangled bytes would change the digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    auto path = dir.write("file.bin", content);

    FaultyFiles files;
    auto file = OpenFile::open(path, files);
    ASSERT_TRUE(file.has_value());
    // The open file is moved into the call. The close count is checked while the moved-from object
    // is still in scope, so the handle must have been closed by the call and must not be closed a
    // second time later.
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
  // The first read succeeds and the second fails, so an error in the middle of a file must discard
  // the partial hash and not pass for the end of the file.
  files.fail(Op::Read, IoError::from_os(EIO), 1, /*skip=*/1);
  auto file = OpenFile::open(path, files);
  ASSERT_TRUE(file.has_value());
  auto digest = hash_file_sha256(std::move(*file));
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, IoError::from_os(EIO).code);
  EXPECT_EQ(files.closes(), 1);
}

TEST(IoErrorText, SystemErrorsEndWithTheirNumber) {
  EXPECT_EQ(IoError::from_os(ENOENT).message, "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)).message,
            "No such file or directory (os error 2)");
  // The Windows text and number are expected on every platform, so this message cannot come from
  // the C library's own table.
  EXPECT_EQ(IoError::from_windows(WindowsError::SharingViolation).message,
            "The process cannot access the file because it is being used by another process. (os error 32)");
  // An error made from plain text has no system number, so no suffix is added.
  EXPECT_EQ(IoError::other("no se pudo leer el archivo").message, "no se pudo leer el archivo");
}

TEST(IsFileInUseError, OnlyRawLockAndAccessErrors) {
  struct Case {
    IoError error;
    bool in_use;
  };
  // The decision rests on the error's category and number. A message that merely reads like a lock
  // error, as in the case with "Access is denied.", must not count, since callers would then retry
  // an error that has nothing to do with a lock.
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
  // None of the three folders exists yet, so the first write has to create the whole chain before
  // it can place a temporary file.
  auto target = dir / "a/b/c/state.json";
  ASSERT_TRUE(write_atomic(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer content").has_value());
  EXPECT_EQ(read_file(target), "second, longer content");
  // Empty content is still a write: the target must remain as an empty file, neither removed nor
  // left with the earlier text.
  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(fs::exists(target));
  // The listing holds the target alone, so three successful writes left no temporary behind.
  EXPECT_EQ(dir.list("a/b/c"), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, PiecesHandedOverOneAtATimeAndASourceThatThrowsChangesNothing) {
  TempDir dir;
  auto target = dir / "cache/scan-cache.json";
  const std::vector<std::string> pieces = {"{\"a\":", "", "1}"};
  std::size_t next = 0;
  // Hands over one piece for each call and ends with nullopt. The second piece is an empty string,
  // so a writer that took an empty piece for the end would store only the first one.
  auto source = [&]() -> std::optional<std::string_view> {
    if (next == pieces.size()) return std::nullopt;
    return pieces[next++];
  };
  ASSERT_TRUE(write_atomic(target, source, system_files()).has_value());
  EXPECT_EQ(read_file(target), "{\"a\":1}");

  next = 0;
  // Hands over the first piece, then throws on the second call, when the write is already under
  // way. The exception must reach the caller as it is, not turned into an IoError, and the cleanup
  // has to happen while it passes through.
  auto failing = [&]() -> std::optional<std::string_view> {
    if (next == 1) throw std::runtime_error("no more");
    return pieces[next++];
  };
  EXPECT_THROW((void)write_atomic(target, failing, system_files()), std::runtime_error);
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(dir.list("cache"), std::vector<std::string>{"scan-cache.json"});
}

TEST(WriteAtomic, BareFileNameGoesIntoTheCurrentFolder) {
  TempDir dir;
  auto previous = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // because a failed ASSERT returns at once and would leave later tests inside a folder that is
  // about to be deleted.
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
    // Whether the error message has to name the temporary file's path. Failures to create or write
    // it do; failures of the flush and the rename carry the plain error.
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
    // One SharingViolation, number 32, at the chosen step. The code must come out unchanged even
    // where a path is added to the message, since is_file_in_use_error decides by the code.
    files.fail(c.op, IoError::from_windows(WindowsError::SharingViolation));
    auto written = write_atomic(target, std::string(300'000, 'n'), files);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().code, std::error_code(32, windows_error_category())) << c.name;
    // Only the start of the temporary path is searched for, because the rest of its name differs
    // from run to run. The two booleans are compared, so a path that appears where none is
    // expected fails as well.
    EXPECT_EQ(written.error().message.find(" at path \"" + (dir / ".tmp").string()) != std::string::npos,
              c.names_temporary)
        << c.name << ": " << written.error().message;
    EXPECT_EQ(read_file(target), "old content") << c.name;
    EXPECT_THAT(temporary_files(dir.path()), ::testing::IsEmpty()) << c.name;
    // A temporary that was never created needs no removal. After each later failure exactly one
    // removal is expected.
    EXPECT_EQ(files.calls(Op::Remove), c.op == Op::CreateNew ? 0 : 1) << c.name;
  }
}

TEST(WriteAtomic, AWriteThatAcceptsNothingFails) {
  TempDir dir;
  auto target = dir.write("cache.json", "old");
  FaultyFiles files;
  // A write that reports zero bytes accepted makes no progress. A loop that kept trying until
  // everything was written might never end, so this has to be an error.
  files.write_nothing_once();
  auto written = write_atomic(target, "new", files);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THAT(temporary_files(dir.path()), ::testing::IsEmpty());
}

TEST(WriteAtomic, ATakenTemporaryNameIsDrawnAgain) {
  TempDir dir;
  FaultyFiles files;
  // The name is reported as taken twice and the third draw succeeds, hence three create calls. An
  // existing file of that name is never opened or overwritten, because creation demands a new one.
  files.fail(Op::CreateNew, IoError::from_os(EEXIST), 2);
  ASSERT_TRUE(write_atomic(dir / "x.json", "content", files).has_value());
  EXPECT_EQ(files.calls(Op::CreateNew), 3);
  EXPECT_EQ(read_file(dir / "x.json"), "content");
}

TEST(WriteAtomic, RealRenameFailureOverAFolderLeavesNothingBehind) {
  TempDir dir;
  // A file inside keeps the folder from being empty, so the system itself refuses to rename a file
  // over it. Here the failure and the cleanup run against the real file system, with nothing
  // injected.
  dir.write("target/inside.txt", "keep");
  auto written = write_atomic(dir / "target", "bytes");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(read_file(dir / "target/inside.txt"), "keep");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"target"});
}

TEST(ClearOwnTemporaries, EachLeftoverGoesWhereItsJudgeSaysAndNothingElseIsTouched) {
  TempDir dir;
  // The four entries with six letters after .tmp are the ones the judge should see. Each has its
  // own content, so the judge can tell them apart by size and hash alone.
  dir.write("models/.tmpAAAAAA", "");
  dir.write("models/.tmpBBBBBB", "contenido del mod");
  dir.write("models/.tmpCCCCCC", "original del jugador");
  dir.write("models/.tmpDDDDDD", "en curso");
  dir.write("models/.tmp-jugador", "del jugador");  // not our name form
  dir.write("models/fronten1.txd", "menu");
  dir.write("models/sub/.tmpEEEEEE", "debajo");  // below the folder: not looked at
  fs::create_directories(dir / "models/.tmpFFFFFF");
  std::vector<std::string> judged;
  const auto cleared =
      clear_own_temporaries(dir / "models", [&](const fs::path& file, std::uint64_t size, const std::string& sha256) {
        judged.push_back(file.filename().string());
        // The empty leftover is recognised by its size and the other by its hash, so the judge
        // never has to open the file.
        if (size == 0 || sha256 == sha256_hex("contenido del mod"))
          return TemporaryFate{TemporaryFate::Kind::Remove, {}};
        if (sha256 == sha256_hex("original del jugador")) {
          // Nothing in this test creates the respaldos folder, so the move has to create the
          // missing parents of its destination.
          return TemporaryFate{TemporaryFate::Kind::MoveTo, dir / "respaldos/models/fronten1.txd"};
        }
        // A default fate leaves the file where it is, which is why .tmpDDDDDD is judged and still
        // listed afterwards.
        return TemporaryFate{};
      });
  // Two files removed and one moved; the one that was judged and kept is not counted.
  EXPECT_EQ(cleared, 3u);
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::ranges::sort(judged);
  EXPECT_EQ(judged, (std::vector<std::string>{".tmpAAAAAA", ".tmpBBBBBB", ".tmpCCCCCC", ".tmpDDDDDD"}));
  // The folder .tmpFFFFFF fits the name form but is not a file, so it stays and was not judged.
  EXPECT_EQ(dir.list("models"),
            (std::vector<std::string>{".tmp-jugador", ".tmpDDDDDD", ".tmpFFFFFF", "fronten1.txd", "sub"}));
  EXPECT_EQ(read_file(dir / "respaldos/models/fronten1.txd"), "original del jugador");
  EXPECT_EQ(read_file(dir / "models/sub/.tmpEEEEEE"), "debajo");
  // A folder that does not exist yields 0 and no error, so cleanup can run before anything has
  // been written there.
  EXPECT_EQ(clear_own_temporaries(dir / "falta", [](auto&&...) { return TemporaryFate{}; }), 0u);
}

TEST(ClearOwnTemporaries, ALinkNamedLikeOursIsNeitherJudgedNorFollowed) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  TempDir dir;
  dir.write("models/fronten1.txd", "menu");
  fs::create_symlink(dir / "models/fronten1.txd", dir / "models/.tmpGGGGGG");
  bool judged = false;
  EXPECT_EQ(clear_own_temporaries(dir / "models",
                                  [&](auto&&...) {
                                    // The judge would remove whatever it is shown, so the link and
                                    // its target survive only if it is never called.
                                    judged = true;
                                    return TemporaryFate{TemporaryFate::Kind::Remove, {}};
                                  }),
            0u);
  EXPECT_FALSE(judged);
  EXPECT_EQ(dir.list("models"), (std::vector<std::string>{".tmpGGGGGG", "fronten1.txd"}));
  EXPECT_EQ(read_file(dir / "models/fronten1.txd"), "menu");
}

TEST(OwnTemporaries, AFolderThatIsALinkIsNeverEntered) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  TempDir dir;
  dir.write("ajena/.tmpAAAAAA", "de otro programa");
  fs::create_directory_symlink(dir / "ajena", dir / "verificacion");
  // With an age of zero, any leftover counts as stale, so nothing but the link itself can be what
  // protects the file.
  EXPECT_EQ(remove_stale_temporaries(dir / "verificacion", std::chrono::seconds(0)), 0u);
  bool judged = false;
  EXPECT_EQ(clear_own_temporaries(dir / "verificacion",
                                  [&](auto&&...) {
                                    judged = true;
                                    return TemporaryFate{TemporaryFate::Kind::Remove, {}};
                                  }),
            0u);
  EXPECT_FALSE(judged);
  EXPECT_EQ(read_file(dir / "ajena/.tmpAAAAAA"), "de otro programa");
  // The same file in a folder of its own is ours to remove.
  fs::remove(dir / "verificacion");
  fs::rename(dir / "ajena", dir / "verificacion");
  // Same file and same path, but the folder is now a real one: a count of 1 shows that the zeros
  // above came from the link and not from the file's name or age.
  EXPECT_EQ(remove_stale_temporaries(dir / "verificacion", std::chrono::seconds(0)), 1u);
}

TEST(WriteAtomic, ConcurrentWritersAndAReaderOnlyEverSeeWholeFiles) {
  QUENMAR_SKIP_ON_WINDOWS(
      "Wine has no rename with POSIX semantics: a target that a reader holds open refuses the replacement "
      "(error 5), which Windows 10 and later allow");
  TempDir dir;
  auto target = dir / "state.json";
  // The three contents differ in both length and letter, so a truncated file or a mixture of two
  // writes equals none of them and is counted as torn.
  const std::string initial(200'000, 'i');
  const std::string a(300'000, 'a');
  const std::string b(100'000, 'b');
  ASSERT_TRUE(write_atomic(target, initial).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    // The reader keeps opening the file for as long as the writers run. It only counts mismatches,
    // and the check is made on the main thread after the join.
    while (!done) {
      auto seen = read_file(target);
      if (seen != initial && seen != a && seen != b) ++torn;
    }
  });
  auto writer = [&](const std::string& content) {
    // A failed ASSERT returns from this lambda only. That ends one writer early but still lets the
    // joins below run, so no thread is left running.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_atomic(target, content).has_value());
  };
  // std::thread copies its arguments unless told otherwise; cref passes the strings themselves,
  // which outlive both joins.
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  // Set only once both writers have finished, so the reader overlaps with all of their
  // replacements. Without it the reader's join would never return.
  done = true;
  reader.join();

  EXPECT_EQ(torn.load(), 0);
  auto final_content = read_file(target);
  // Whichever writer renamed last wins, so either content is right, but the initial one can no
  // longer be there.
  EXPECT_TRUE(final_content == a || final_content == b);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"state.json"});
}

class HashWithRetry : public ::testing::Test {
 protected:
  // Records each requested wait and returns at once, so the retry tests take no real time. The
  // closure holds a pointer to the fixture and must not outlive it.
  Sleeper sleeper() {
    return [this](milliseconds wait) { waits.push_back(wait); };
  }
  TempDir dir;
  FaultyFiles files;
  std::vector<milliseconds> waits;
};

TEST_F(HashWithRetry, AFileHeldForAWhileIsHashedOnALaterAttempt) {
  auto path = dir.write("gta3.img", "archive");
  // Three opens fail and the fourth succeeds. The waits fall between attempts and double each
  // time: 200, 400, then 800 ms.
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
  // The retry starts again from the open instead of reading on from a broken handle, so two opens
  // mean two closes, the failed attempt's included.
  EXPECT_EQ(files.closes(), 2);
}

TEST_F(HashWithRetry, AFileThatStaysLockedFailsAfterSixAttempts) {
  auto path = dir.write("gta_sa.exe", "MZ");
  // 100 failures are far more than the attempts allowed, so the limit on attempts has to end the
  // loop.
  files.fail(Op::OpenRead, IoError::from_windows(WindowsError::SharingViolation), 100);
  auto digest = hash_file_with_retry(path, sleeper(), files);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, std::error_code(32, windows_error_category()));
  EXPECT_EQ(files.calls(Op::OpenRead), 6);
  milliseconds total{0};
  for (auto wait : waits) total += wait;
  EXPECT_EQ(waits.size(), 5u);
  // 200 + 400 + 800 + 1600 + 3200 = 6200 ms. Six attempts have five gaps, and there is no wait
  // after the last failure.
  EXPECT_EQ(total, milliseconds(6200));
}

TEST_F(HashWithRetry, OtherErrorsFailAtOnce) {
  // Nothing is injected here: the error comes from opening a file that does not exist.
  auto missing = hash_file_with_retry(dir / "missing.exe", sleeper(), files);
  ASSERT_FALSE(missing.has_value());
  // The system's own text of its own error number.
  EXPECT_EQ(missing.error().message, testing::kWindows ? "The system cannot find the file specified. (os error 2)"
                                                       : "No such file or directory (os error 2)");

  auto path = dir.write("file", "x");
  // An I/O error is not a lock, so even during the read it ends the call with no wait recorded.
  files.fail(Op::Read, IoError::from_os(EIO));
  EXPECT_FALSE(hash_file_with_retry(path, sleeper(), files).has_value());
  EXPECT_THAT(waits, ::testing::IsEmpty());
}

// Another program holding a file open without sharing it: only Windows has share modes (the
// Linux build stands them in with QUENMAR_TEST_FILES_IN_USE, which the launcher's tests cover).
class HeldWithoutSharing {
 public:
  explicit HeldWithoutSharing(const fs::path& path) {
#ifdef _WIN32
    // A share mode of 0 refuses any other open of the file until this handle is closed. On failure
    // CreateFileW returns the value -1 instead of null.
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    (void)path;
#endif
  }
  ~HeldWithoutSharing() { release(); }
  // Both null and -1 mean that no handle is held: null before opening or after release, -1 when
  // the open failed.
  bool held() const { return handle_ != nullptr && handle_ != reinterpret_cast<void*>(-1); }
  // May be called more than once. The handle is cleared after closing, so the destructor does not
  // close it again after an explicit release.
  void release() {
#ifdef _WIN32
    if (held()) CloseHandle(handle_);
#endif
    handle_ = nullptr;
  }

 private:
  void* handle_ = nullptr;
};

TEST(FileInUse, EveryChangeOfAFileHeldWithoutSharingFailsAsInUseUntilItIsReleased) {
  // Skipped at run time, so the body is still compiled on every platform.
  if (!testing::kWindows) GTEST_SKIP() << "no share modes on this system: QUENMAR_TEST_FILES_IN_USE stands them in";
  TempDir dir;
  const auto held_path = dir.write("models/gta3.img", "original");
  const auto other = dir.write("new.img", "replacement");
  HeldWithoutSharing holder(held_path);
  ASSERT_TRUE(holder.held());

  struct Case {
    const char* what;
    std::function<std::expected<void, IoError>()> change;
    // Opening or deleting a held file gives 32, while renaming over it gives 5. Both numbers have
    // to count as in use, or a caller would treat a blocked replacement as a permanent failure.
    int code;  // the Windows error the system gives
  };
  const std::vector<Case> cases{
      {"delete", [&] { return system_files().remove(held_path); }, 32},
      {"rename over it", [&] { return system_files().rename(other, held_path); }, 5},
      {"open for reading",
       [&]() -> std::expected<void, IoError> {
         // Should the open succeed, the descriptor is closed before success is reported, and the
         // loop below then fails the case.
         auto fd = system_files().open_read(held_path);
         if (!fd) return std::unexpected(fd.error());
         system_files().close(*fd);
         return {};
       },
       32},
      {"replace atomically", [&] { return write_atomic(held_path, "x"); }, 5},
  };
  for (const auto& c : cases) {
    auto result = c.change();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().code, std::error_code(c.code, windows_error_category())) << c.what;
    EXPECT_TRUE(is_file_in_use_error(result.error())) << c.what << ": " << result.error().message;
  }
  // The refused rename left its source in place, and the refused atomic write cleaned up its
  // temporary beside the held file.
  EXPECT_EQ(read_file(other), "replacement");
  EXPECT_EQ(temporary_files(dir / "models"), std::vector<std::string>{});

  // The retried hashing waits its five times and then gives up with the system's own code.
  std::vector<milliseconds> waits;
  auto digest = hash_file_with_retry(held_path, [&](milliseconds wait) { waits.push_back(wait); });
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, std::error_code(32, windows_error_category()));
  EXPECT_EQ(waits.size(), 5u);

  holder.release();
  // The original bytes are still there after all the refused changes, and the same call that gave
  // up before now succeeds.
  EXPECT_EQ(hash_file_with_retry(held_path), sha256_hex("original"));
  // This uses up the replacement file and the held path in turn, so the rename, the read and the
  // removal must stay in this order.
  ASSERT_TRUE(system_files().rename(other, held_path));
  EXPECT_EQ(read_file(held_path), "replacement");
  ASSERT_TRUE(system_files().remove(held_path));
}

TEST(LongPaths, AFileDeeperThanTheOldLimitIsWrittenRenamedAndRemoved) {
  TempDir dir;
  fs::path deep = dir.path();
  // Eight folder names of 40 letters with their separators add 328 characters, well past the 260
  // of the classic Windows limit.
  for (int i = 0; i < 8; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(path_to_utf8(deep).size(), 300u);
  ASSERT_TRUE(write_atomic(deep / "settings.json", "{}"));
  EXPECT_EQ(read_regular_file(deep / "settings.json", 100), "{}");
  ASSERT_TRUE(system_files().rename(deep / "settings.json", deep / "renamed.json"));
  EXPECT_EQ(read_regular_file(deep / "renamed.json", 100), "{}");
  // The rename must leave nothing under the old name, and the error for a deep path must still be
  // recognised as not found.
  EXPECT_TRUE(is_not_found_error(read_regular_file(deep / "settings.json", 100).error()));
  auto status = file_status(deep / "renamed.json", Links::Refuse);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size, 2u);
  // Removing the topmost of the eight folders has to take the whole chain and the file at its end.
  ASSERT_TRUE(remove_tree(dir / std::string(40, 'a')));
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
  // A missing tree is nothing to remove.
  EXPECT_TRUE(remove_tree(dir / "gone"));
}

}  // namespace
}  // namespace quenmar::security
