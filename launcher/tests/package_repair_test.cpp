/*
 * Exercises the repair steps of a game package against real temporary folders: moving unwanted
 * files into a quarantine, placing downloaded objects at their final paths, recording the placed
 * files in a verification cache and checking that they are still there. The functions under test
 * take their file calls and their sleeper as arguments, so a test can pass the system's own calls
 * or a scripted subclass that counts and fails chosen ones, and the waits between retries are
 * collected in a list instead of being slept. Errors are compared as text, a code followed in most
 * cases by the relative path. Each fixture builds its paths from its own temporary folder, so the
 * tests share no files.
 */
#include "quenmar/launcher/game_package/repair.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "quenmar/launcher/platform/file_calls.hpp"

#include "quenmar/launcher/logging/logging.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quenmar::launcher::game_package;
using quenmar::launcher::testing::TempDir;
using quenmar::security::IoError;
using quenmar::security::WindowsError;

// The stream is a temporary, so it is closed at the end of the statement and the content is on
// disk before the next call moves or reads the file. Binary mode keeps sizes equal to the string's
// length, which the size checks further down rely on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string rather than as an error. Comparing with non-empty text
// therefore also proves that the file exists, while comparing with an empty string would prove
// nothing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Builds the error from a bare Windows number on every system, so the Windows mappings are tested
// on other systems too.
IoError windows(int code) { return IoError::from_windows(static_cast<WindowsError>(code)); }

// What each system gives for a rename between two volumes and for a full disk.
#ifdef _WIN32
IoError other_volume_error() { return windows(17); }
IoError disk_full_error() { return windows(112); }
#else
IoError other_volume_error() { return IoError::from_os(EXDEV); }
IoError disk_full_error() { return IoError::from_os(ENOSPC); }
#endif

// Counts the calls and fails chosen ones.
class ScriptedFiles : public PackageFiles {
 public:
  // Both counters go up before any scripted failure is considered, so failed attempts count as
  // well. This is what lets a test count retries.
  int copies = 0;
  int renames = 0;
  // Once set, it fails every rename until it is reset, and it is checked before the volume rule
  // below, so it wins when both are set.
  std::optional<IoError> rename_error;
  // Renames out of this folder fail as between two volumes.
  std::optional<fs::path> other_volume_than;
  // Affects copies alone; renames still follow their own two settings.
  std::optional<IoError> copy_error;
  // A failing copy first leaves part of the content at the target, as a full disk does.
  bool copy_leaves_partial = false;

  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    if (rename_error) return std::unexpected(*rename_error);
    // The separator is added so that only paths inside the folder match: with "game" set,
    // "game/a.dll" fails but a sibling such as "game2/a.dll" does not. A rename from elsewhere
    // still goes through, so a finished copy can be moved to its final name.
    if (other_volume_than && from.native().starts_with(other_volume_than->native() + fs::path::preferred_separator)) {
      return std::unexpected(other_volume_error());
    }
    return PackageFiles::rename(from, to);
  }
  std::expected<std::uint64_t, IoError> copy(const fs::path& from, const fs::path& to) override {
    ++copies;
    if (copy_error) {
      if (copy_leaves_partial) write(to, "half");
      return std::unexpected(*copy_error);
    }
    return PackageFiles::copy(from, to);
  }
};

TEST(PackageIoErrorTest, FileErrorsNameTheirKindAndPath) {
  // A full disk is reported without a path, since it does not concern one file; the other kinds
  // carry it. Errors that fit no specific kind, including one with no system code, fall back to
  // the general write failure.
  const std::vector<std::pair<IoError, std::string>> cases{
      {windows(32), "GAME_PACKAGE_IN_USE:models/gta3.img"},
      {windows(33), "GAME_PACKAGE_IN_USE:models/gta3.img"},
      {windows(39), "GAME_PACKAGE_DISK_FULL"},
      {windows(112), "GAME_PACKAGE_DISK_FULL"},
      {windows(5), "GAME_PACKAGE_ACCESS_DENIED:models/gta3.img"},
      {windows(1224), "GAME_PACKAGE_IN_USE:models/gta3.img"},
#ifndef _WIN32
      // The system's errno values; on Windows from_os gives the generic category, which names no
      // system error (the Windows codes above are what the system gives there).
      {IoError::from_os(EAGAIN), "GAME_PACKAGE_IN_USE:models/gta3.img"},
      {IoError::from_os(ETXTBSY), "GAME_PACKAGE_IN_USE:models/gta3.img"},
      {IoError::from_os(ENOSPC), "GAME_PACKAGE_DISK_FULL"},
#ifdef EDQUOT
      {IoError::from_os(EDQUOT), "GAME_PACKAGE_DISK_FULL"},
#endif
      {IoError::from_os(EACCES), "GAME_PACKAGE_ACCESS_DENIED:models/gta3.img"},
      {IoError::from_os(EPERM), "GAME_PACKAGE_ACCESS_DENIED:models/gta3.img"},
#endif
      {IoError::from_os(ENOENT), "GAME_PACKAGE_WRITE_FAILED:models/gta3.img"},
      {IoError::other("no code"), "GAME_PACKAGE_WRITE_FAILED:models/gta3.img"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(package_io_error(error, "models/gta3.img").to_string(), text) << error.message;
  }
  // The colon stays even when the path is empty, so the text keeps the same shape.
  EXPECT_EQ(package_io_error(IoError::from_os(EIO), "").to_string(), "GAME_PACKAGE_WRITE_FAILED:");
}

class QuarantineTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // it is destroyed after them.
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path quarantine = dir.path() / "cuarentena" / "run";
  std::vector<std::chrono::milliseconds> waits;
  // The lambda holds a pointer to this fixture, so it must not outlive the test. It returns at
  // once, which lets retry tests run without real delays.
  quenmar::security::Sleeper sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
};

TEST_F(QuarantineTest, MovesFilesKeepingTheirPathsAndDeletesLinks) {
  write(game / "d3d9.dll", "new intruder");
  write(game / "Mods" / "x.asi", "plug-in");
  write(quarantine / "d3d9.dll", "first run");
  write(quarantine / "d3d9.dll.1", "second run");

  // Both "d3d9.dll" and "d3d9.dll.1" are taken in the quarantine, so the new file becomes
  // "d3d9.dll.2" and nothing from earlier runs is overwritten. "gone.dll" does not exist; it is
  // skipped without an error and left out of the result.
  auto result =
      quarantine_files(game, {"d3d9.dll", "gone.dll", "Mods/x.asi"}, quarantine, sleep, system_package_files());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, (std::vector<std::string>{"d3d9.dll", "Mods/x.asi"}));
  EXPECT_EQ(read(quarantine / "d3d9.dll.2"), "new intruder");
  EXPECT_EQ(read(quarantine / "d3d9.dll"), "first run");
  EXPECT_EQ(read(quarantine / "Mods" / "x.asi"), "plug-in");
  EXPECT_FALSE(fs::exists(game / "d3d9.dll"));
  EXPECT_TRUE(waits.empty());
}

TEST_F(QuarantineTest, ALinkIsDeletedAndItsTargetNeverTouched) {
  QUENMAR_SKIP_ON_WINDOWS(quenmar::security::testing::kNoLinksUnderWine);
  write(dir.path() / "outside" / "keep.txt", "outside the game");
  fs::create_directories(game);
  fs::create_directory_symlink(dir.path() / "outside", game / "linked");
  auto result = quarantine_files(game, {"linked"}, quarantine, sleep, system_package_files());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, (std::vector<std::string>{"linked"}));
  // The check looks at the link itself through symlink_status. Plain exists would follow it, and a
  // link whose target had been deleted would then look as if it were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "linked")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(quarantine / "linked")));
  EXPECT_EQ(read(dir.path() / "outside" / "keep.txt"), "outside the game") << "a link's target is never touched";
}

TEST_F(QuarantineTest, OtherVolumeMovesByACompletedCopyAndRemoval) {
  write(game / "a.dll", "content");
  write(game / "samp.exe" / "inner" / "p.txt", "a folder in a file's place");
  // What a copy cut off by a kill left aside is cleared first.
  write(quarantine_copy_folder(quarantine) / "copia", "half");
  ScriptedFiles files;
  // The rename out of the game folder fails, so the content has to be copied to the separate copy
  // folder and renamed from there to its final name. That second rename starts outside the game
  // folder and succeeds. The original goes only after this, and the copy folder must be gone at
  // the end.
  files.other_volume_than = game;
  auto result = quarantine_files(game, {"a.dll", "samp.exe"}, quarantine, sleep, files);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(read(quarantine / "a.dll"), "content");
  EXPECT_EQ(read(quarantine / "samp.exe" / "inner" / "p.txt"), "a folder in a file's place");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "a.dll")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "samp.exe")));
  EXPECT_FALSE(fs::exists(quarantine_copy_folder(quarantine)));

  write(game / "b.dll", "content");
  // The volume rule is cleared and a blanket failure set, so the copy can be made but cannot be
  // given its final name. The call must then fail with the original still in place.
  files.other_volume_than.reset();
  files.rename_error = windows(17);
  // Windows' error 17 means another volume too; here every rename fails with it, the copy's
  // own as well, and the original stays where it was.
  EXPECT_FALSE(quarantine_files(game, {"b.dll"}, quarantine, sleep, files));
  EXPECT_EQ(read(game / "b.dll"), "content");
  EXPECT_FALSE(fs::exists(quarantine / "b.dll"));
}

TEST_F(QuarantineTest, ALinkInAFolderMovedToAnotherVolumeIsNotCopied) {
  QUENMAR_SKIP_ON_WINDOWS(quenmar::security::testing::kNoLinksUnderWine);
  write(game / "a.dll", "content");
  write(game / "samp.exe" / "inner" / "p.txt", "a folder in a file's place");
  // The link points at a file that is not on the list to move, so that file must stay even though
  // the folder holding the link is taken away.
  fs::create_symlink(game / "a.dll", game / "samp.exe" / "link");
  ScriptedFiles files;
  files.other_volume_than = game;
  auto result = quarantine_files(game, {"samp.exe"}, quarantine, sleep, files);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(read(quarantine / "samp.exe" / "inner" / "p.txt"), "a folder in a file's place");
  EXPECT_FALSE(fs::exists(fs::symlink_status(quarantine / "samp.exe" / "link"))) << "a link is not copied";
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "samp.exe")));
  EXPECT_EQ(read(game / "a.dll"), "content") << "a link's target is never touched";
}

TEST_F(QuarantineTest, FullDiskOnAnotherVolumeLeavesTheOriginalAndNoPartUnderItsName) {
  write(game / "gta3.img", "the player's archive");
  ScriptedFiles files;
  files.other_volume_than = game;
  // The rename fails first as between volumes, then the copy writes "half" and fails. The part
  // must be removed, because a cut-off file under the final name could pass for the player's
  // complete archive.
  files.copy_error = disk_full_error();
  files.copy_leaves_partial = true;
  auto result = quarantine_files(game, {"gta3.img"}, quarantine, sleep, files);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_DISK_FULL");
  EXPECT_EQ(read(game / "gta3.img"), "the player's archive");
  EXPECT_FALSE(fs::exists(quarantine / "gta3.img"));
  EXPECT_FALSE(fs::exists(quarantine_copy_folder(quarantine)));
}

TEST_F(QuarantineTest, StopsAtTheFirstFailure) {
  write(game / "a.dll", "a");
  write(game / "b.dll", "b");
  write(game / "c.dll", "c");
  // A file where the quarantine needs a folder: the destination's folder cannot be created.
  write(quarantine / "sub", "in the way");
  write(game / "sub" / "d.dll", "d");
  // The list is handled in order: "a.dll" is moved, "sub/d.dll" fails and "c.dll" is not reached.
  // What was moved before the failure stays in the quarantine.
  auto result = quarantine_files(game, {"a.dll", "sub/d.dll", "c.dll"}, quarantine, sleep, system_package_files());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_WRITE_FAILED:sub/d.dll");
  EXPECT_TRUE(fs::exists(quarantine / "a.dll")) << "no rollback";
  EXPECT_TRUE(fs::exists(game / "c.dll"));

  ScriptedFiles held;
  held.rename_error = windows(32);
  auto in_use = quarantine_files(game, {"b.dll"}, quarantine, sleep, held);
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().to_string(), "GAME_PACKAGE_IN_USE:b.dll");
  // A file in use is worth retrying: one first attempt and five more, then the error is returned.
  EXPECT_EQ(held.renames, 6);
}

class PlacementTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path objects = game / ".quenmar-descargas";
  std::vector<std::chrono::milliseconds> waits;
  quenmar::security::Sleeper sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
  std::vector<std::pair<std::string, std::string>> recorded;
  // Keeps the calls in order, so a test can compare both which files were reported and in what
  // sequence.
  PlacedFileRecorder record = [this](const std::string& path, const std::string& sha256) {
    recorded.emplace_back(path, sha256);
  };
};

TEST_F(PlacementTest, SharedObjectIsCopiedThenMovedForItsLastUse) {
  // The object names only have the length of a SHA-256 in hex and do not match the content.
  // Placement takes the digest from the item, so these tests would fail if it started hashing the
  // objects.
  const std::string shared(64, 'a');
  const std::string single(64, 'b');
  write(objects / shared, "shared content");
  write(objects / single, "single content");
  write(game / "Data" / "One.dat", "old file");
  const std::vector<ReplaceItem> items{
      {"Data/One.dat", shared}, {"two.dat", single}, {"deep/er/three.dat", shared}, {"four.dat", shared}};

  ScriptedFiles files;
  auto result = place_files(game, objects, items, record, sleep, files);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, (std::vector<std::string>{"Data/One.dat", "two.dat", "deep/er/three.dat", "four.dat"}));
  // The shared object has three uses: the first two are copied to a staging file and the last
  // moves the object itself. With the single-use object moved directly, that makes 2 copies. Every
  // item ends in one rename, so there are 4 renames.
  EXPECT_EQ(files.copies, 2);
  EXPECT_EQ(files.renames, 4);
  for (const char* path : {"Data/One.dat", "deep/er/three.dat", "four.dat"}) {
    EXPECT_EQ(read(join_relative_path(game, path)), "shared content") << path;
  }
  EXPECT_EQ(read(game / "two.dat"), "single content");
  EXPECT_TRUE(fs::is_empty(objects)) << "each object leaves the object folder at its last use";
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    EXPECT_FALSE(entry.path().string().ends_with(".qmtmp")) << entry.path();
  }

  EXPECT_EQ(recorded,
            (std::vector<std::pair<std::string, std::string>>{
                {"Data/One.dat", shared}, {"two.dat", single}, {"deep/er/three.dat", shared}, {"four.dat", shared}}));
  auto facts = placed_file_facts(game, "Data/One.dat");
  ASSERT_TRUE(facts);
  // "shared content" is 14 bytes long, so the facts describe the new file and not the 8 bytes of
  // "old file".
  EXPECT_EQ(facts->size, 14u);
#ifndef _WIN32
  // The struct keyword is needed because stat is also the name of a function. Seconds are widened
  // before the multiplication, so the product is computed in 128 bits: 2 s and 5 ns give
  // 2000000005.
  struct stat info {};
  ASSERT_EQ(::stat((game / "Data" / "One.dat").c_str(), &info), 0);
  EXPECT_EQ(facts->modified_ns, static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000 +
                                    static_cast<unsigned __int128>(info.st_mtim.tv_nsec));
#else
  // The system's own write time, in its 100 ns steps.
  auto written = quenmar::launcher::platform::entry_facts(game / "Data" / "One.dat", true);
  ASSERT_TRUE(written);
  EXPECT_EQ(facts->modified_ns, static_cast<unsigned __int128>(written->modified_ns));
#endif
  EXPECT_EQ(placed_file_facts(game, "missing.dat"), std::nullopt);
  // Cache keys are lower case, so paths that differ only in case share one entry.
  EXPECT_EQ(verify_cache_key("Data/One.DAT"), "data/one.dat");
  EXPECT_TRUE(waits.empty());
}

TEST_F(PlacementTest, HeldFileRetriesThenFailsAndLeavesNoStagingFile) {
  const std::string digest(64, 'c');
  write(objects / digest, "content");
  ScriptedFiles files;
  files.rename_error = windows(32);
  // The digest is used twice, so the first item goes through a staging copy, which must be removed
  // when its rename keeps failing. The object itself stays in its folder, and the second half of
  // the test uses it again.
  auto result = place_files(game, objects, {{"a.dat", digest}, {"b.dat", digest}}, record, sleep, files);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_IN_USE:a.dat");
  std::chrono::milliseconds waited{};
  for (auto wait : waits) waited += wait;
  // Only the total is fixed here. Five waits that double from 200 ms would give it: 200 + 400 +
  // 800 + 1600 + 3200 = 6200.
  EXPECT_EQ(waited, 6200ms);
  EXPECT_FALSE(fs::exists(game / "a.dat.qmtmp"));
  EXPECT_TRUE(recorded.empty());

  ScriptedFiles full;
  full.copy_error = windows(112);
  full.copy_leaves_partial = true;
  auto disk_full = place_files(game, objects, {{"a.dat", digest}, {"b.dat", digest}}, record, sleep, full);
  ASSERT_FALSE(disk_full);
  EXPECT_EQ(disk_full.error().to_string(), "GAME_PACKAGE_DISK_FULL");
  // Unlike a file in use, a full disk is not retried, and the second item is not attempted: one
  // copy call in all.
  EXPECT_EQ(full.copies, 1);
  EXPECT_FALSE(fs::exists(game / "a.dat.qmtmp")) << "a failed staging copy is removed";
}

TEST_F(PlacementTest, PlacedFilesGoIntoTheVerificationCacheWithoutHashing) {
  const std::string digest(64, 'd');
  write(objects / digest, "object");
  VerifyCache cache;
  // An older entry under the lower-case key. Placing "Models/GTA3.img" must replace it, so the
  // cache still holds two entries afterwards and the unrelated one is unchanged.
  cache.entries["models/gta3.img"] = {1, 1, std::string(64, '0'), 1};
  cache.entries["other.dat"] = {2, 2, std::string(64, '1'), 2};
  auto result =
      place_files(game, objects, {{"Models/GTA3.img", digest}}, cache, 1700000000, sleep, system_package_files());
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(cache.entries.size(), 2u);
  auto facts = placed_file_facts(game, "Models/GTA3.img");
  ASSERT_TRUE(facts);
  // The size is 6, the length of "object"; the last value is the time passed to the call, not one
  // read from a clock.
  EXPECT_EQ(cache.entries.at("models/gta3.img"), (VerifyCacheEntry{6, facts->modified_ns, digest, 1700000000}))
      << "the digest is the object's, not a hash of the file";
  EXPECT_EQ(cache.entries.at("other.dat").verified_at, 2u);

  // Without facts for the file there is nothing to record, so no entry is added.
  record_placed_file(cache, game, "missing.dat", digest, 5);
  EXPECT_FALSE(cache.entries.contains("missing.dat"));
}

TEST(CheckPlacedFilesTest, FirstVanishedFileIsReportedAndLogged) {
  TempDir dir;
  write(dir.path() / "game" / "a.dat", "a");
  write(dir.path() / "game" / "models" / "b.img", "b");
  EXPECT_TRUE(check_placed_files(dir.path() / "game", {"a.dat", "models/b.img"}));

  quenmar::launcher::testing::FakeApp log_app{dir.path() / "app"};
  auto logging_record = quenmar::launcher::logging::init_logging(log_app);
  ASSERT_TRUE(logging_record) << logging_record.error().message;
  fs::remove(dir.path() / "game" / "models" / "b.img");
  // Two files are missing, but the check stops at the first in list order, so neither the error
  // nor the log mentions "missing.too".
  auto result = check_placed_files(dir.path() / "game", {"a.dat", "models/b.img", "missing.too"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_REMOVED:models/b.img");

  // The folder is copied out first, then the guard is released and logging is reset, and only then
  // are the log files read.
  const fs::path log_dir = logging_record->directory;
  logging_record->guard.reset();
  quenmar::launcher::logging::reset_for_tests();
  std::string logs;
  for (const auto& file : fs::directory_iterator(log_dir)) logs += read(file.path());
  // The x delimiter is needed because the message contains a closing parenthesis followed by a
  // quote, which would end a plain raw string. The match is on exact text, so changing the order
  // of the logged fields breaks it.
  EXPECT_NE(
      logs.find(
          R"x("level":"WARN","fields":{"message":"a file vanished right after being placed (antivirus?)","file":"models/b.img"})x"),
      std::string::npos)
      << logs;
  EXPECT_EQ(logs.find("missing.too"), std::string::npos);
}

}  // namespace
