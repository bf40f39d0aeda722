#include "quenmar/security/walk.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "quenmar/security/file_system.hpp"
#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;

// game/ holds files of every kind the walk must tell apart; outside/ lies next to it.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("outside/evil.dll", "MZ");
    dir.write("game/GTA_SA.EXE", "MZ1");
    dir.write("game/samp.dll", "MZ22");
    dir.write("game/readme", "x");
    dir.write("game/.asi", "x");
    dir.write("game/notes.txt", "x");
    dir.write("game/mod.ASI", "asi");
    dir.write("game/Dup.dll", "first");
    dir.write("game/dup.DLL", "second");
    dir.write("game/modloader/a.asi", "a");
    dir.write("game/modloader/sub/b.dll", "bb");
    // Links and a FIFO only where they can be made; the tests that need them skip elsewhere.
    if (testing::kWindows) return;
    fs::create_symlink("samp.dll", game / "link.dll");
    fs::create_directory_symlink("modloader", game / "linked_folder");
    fs::create_directory_symlink("../outside", game / "outside_link");
#ifndef _WIN32
    ::mkfifo((game / "pipe.dll").c_str(), 0600);
#endif
  }

  std::expected<std::vector<ScanTarget>, SecurityError> walk(std::vector<std::string> roots) {
    return walk_scan_roots(WalkConfig{game, std::move(roots), {"dll", "exe", "asi"}});
  }

  static std::vector<std::string> relatives(const std::vector<ScanTarget>& targets) {
    std::vector<std::string> texts;
    for (const auto& target : targets) texts.push_back(target.relative.text());
    return texts;
  }

  testing::TempDir dir;
  fs::path game = dir / "game";
};

TEST_F(WalkTest, ListsEachConfiguredFileOnceInPathOrder) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  auto targets = walk({".", "modloader"});
  ASSERT_TRUE(targets.has_value()) << targets.error().to_string();
  // A link with a scanned extension is listed (the game loads what it points to); links to
  // folders are never entered and the FIFO is no file.
  EXPECT_EQ(relatives(*targets), (std::vector<std::string>{"dup.dll", "gta_sa.exe", "link.dll", "mod.asi",
                                                           "modloader/a.asi", "modloader/sub/b.dll", "samp.dll"}));
  const auto real_game = fs::canonical(game);
  // Of two names that differ only in case, the first in the listing ('D' sorts before 'd').
  EXPECT_EQ((*targets)[0].path, real_game / "Dup.dll");
  EXPECT_EQ((*targets)[0].size, 5u);
  EXPECT_EQ((*targets)[1].path, real_game / "GTA_SA.EXE");
  // The link carries its target's size.
  EXPECT_EQ((*targets)[2].path, real_game / "link.dll");
  EXPECT_EQ((*targets)[2].size, 4u);
  EXPECT_FALSE((*targets)[2].not_a_file);
  EXPECT_EQ((*targets)[5].path, real_game / "modloader/sub/b.dll");
  EXPECT_EQ((*targets)[5].size, 2u);
}

TEST_F(WalkTest, RootsSelectPartsOfTheFolder) {
  struct Case {
    std::vector<std::string> roots;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {{"MODLOADER\\Sub"}, {"modloader/sub/b.dll"}},
      {{"./modloader/sub/"}, {"modloader/sub/b.dll"}},
      {{"samp.dll"}, {"samp.dll"}},
      {{"cleo", "modloader/sub"}, {"modloader/sub/b.dll"}},
      {{"readme"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto targets = walk(c.roots);
    ASSERT_TRUE(targets.has_value()) << c.roots.size() << ": " << targets.error().to_string();
    EXPECT_EQ(relatives(*targets), c.listed) << (c.roots.empty() ? "" : c.roots[0]);
  }
}

TEST_F(WalkTest, RefusedRoots) {
  auto climbing = walk({".", "../outside"});
  ASSERT_FALSE(climbing.has_value());
  EXPECT_EQ(climbing.error().to_string(), "path is not a safe game-relative path: ../outside");

  auto missing_game = walk_scan_roots(WalkConfig{dir / "nowhere", {"."}, {"dll"}});
  ASSERT_FALSE(missing_game.has_value());
  EXPECT_EQ(missing_game.error().kind(), SecurityError::Kind::Io);
}

TEST_F(WalkTest, ARootThatLinksOutOfTheGameFolderIsRefused) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  auto escaping = walk({"outside_link"});
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(escaping.error(), SecurityError::invalid_data("configured scan root escapes the game installation"));
}

TEST_F(WalkTest, AGameFolderReachedThroughALinkIsWalkedAtItsTarget) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  fs::create_directory_symlink("game", dir / "shortcut");
  auto targets = walk_scan_roots(WalkConfig{dir / "shortcut", {"modloader/sub"}, {"dll"}});
  ASSERT_TRUE(targets.has_value());
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ((*targets)[0].path, fs::canonical(game) / "modloader/sub/b.dll");
}

TEST_F(WalkTest, FileNamesThatAreNoSafePathEndTheWalk) {
  QUENMAR_SKIP_ON_WINDOWS("names with '\\' or ':' cannot exist there");
  // On this system '\' and ':' may be part of a file name; neither may be part of a game path.
  for (const char* name : {"models\\gta3.dll", "stream:x.dll"}) {
    testing::TempDir other;
    other.write(name, "MZ");
    auto targets = walk_scan_roots(WalkConfig{other.path(), {"."}, {"dll"}});
    ASSERT_FALSE(targets.has_value()) << name;
    EXPECT_EQ(targets.error(), SecurityError::invalid_game_path(name));
  }
}

TEST_F(WalkTest, OfNamesThatReadAsOnePathTheFirstInByteOrderIsKept) {
  QUENMAR_SKIP_ON_WINDOWS("its folders do not hold two names that differ only in case");
  // Names alike in their first eight bytes, and names of other lengths ('\u212A', the Kelvin
  // sign, lowers to 'k').
  const struct {
    std::vector<std::string> names;
    std::string kept;
  } cases[] = {
      {{"prefix12x.dll", "prefix12X.dll"}, "prefix12X.dll"},
      {{"\u212A.dll", "k.dll", "K.dll"}, "K.dll"},
      {{"abcdefgh\u212Aij.dll", "abcdefghkij.dll"}, "abcdefghkij.dll"},
  };
  for (const auto& c : cases) {
    testing::TempDir other;
    for (const std::string& name : c.names) other.write(name, "MZ");
    auto targets = walk_scan_roots(WalkConfig{other.path(), {"."}, {"dll"}});
    ASSERT_TRUE(targets.has_value()) << c.kept;
    ASSERT_EQ(targets->size(), 1u) << c.kept;
    EXPECT_EQ(targets->front().path.filename(), c.kept);
  }
}

}  // namespace
}  // namespace quenmar::security

namespace quenmar::security {
namespace {

TEST(WalkOnThreads, GivesWhatOneThreadGives) {
  QUENMAR_SKIP_ON_WINDOWS("two folders whose names differ only in case, and names with ':', cannot exist there");
  // Enough files for the metadata queries to be shared out, and in two folders whose names
  // differ only in case: of each pair the walk keeps the one it meets first ('Data' before
  // 'data'), told apart here by its size.
  testing::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    std::string name = "f" + std::to_string(i) + ".dat";
    dir.write("game/Data/" + name, "first");
    dir.write("game/data/" + name, "second!");
    if (i % 3 == 0) dir.write("game/data/sub/" + name, "x");
  }
  // Enough folders of one depth for their listing to be shared out too; and a file that comes
  // before a folder's files in path order ('.' before '/') but after the folder in its listing.
  for (int i = 0; i < 6; ++i) dir.write("game/m" + std::to_string(i) + "/x.dat", "x");
  dir.write("game/m0.dat", "x");
  auto walk = [&](std::size_t threads) {
    WalkConfig config{dir / "game", {"."}, {"dat"}};
    if (threads > 1) {
      config.share_out = [threads](const std::function<void()>& work) {
        std::vector<std::thread> pool;
        for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(work);
        for (auto& thread : pool) thread.join();
      };
    }
    return walk_scan_roots(config);
  };
  auto one = walk(1);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 407u);
  EXPECT_TRUE(std::is_sorted(one->begin(), one->end(),
                             [](const ScanTarget& a, const ScanTarget& b) { return a.relative < b.relative; }));
  for (const auto& target : *one) {
    if (target.relative.text().starts_with("m")) continue;
    bool nested = target.relative.text().starts_with("data/sub/");
    EXPECT_EQ(target.size, nested ? 1u : 5u) << target.relative;
  }
  for (std::size_t threads : {2, 8}) {
    auto many = walk(threads);
    ASSERT_TRUE(many.has_value()) << threads;
    ASSERT_EQ(many->size(), one->size()) << threads;
    for (std::size_t i = 0; i < one->size(); ++i) {
      EXPECT_EQ((*many)[i].path, (*one)[i].path) << threads;
      EXPECT_EQ((*many)[i].size, (*one)[i].size) << threads;
    }
  }

  // The first refused name in the walk's order ends it, however many threads ask.
  dir.write("game/Data/bad:1.dat", "x");
  dir.write("game/data/sub/bad:2.dat", "x");
  for (std::size_t threads : {1, 8}) {
    auto refused = walk(threads);
    ASSERT_FALSE(refused.has_value()) << threads;
    EXPECT_EQ(refused.error(), SecurityError::invalid_game_path("Data/bad:1.dat")) << threads;
  }
}

// What every system's folders hold: plain files in nested folders, one of them deeper than the
// old 260-character limit of Windows paths. Each is listed once, in path order, with its own size,
// time and identity, whatever the letter case of its name and extension.
TEST(WalkOfPlainFolders, ListsNestedFilesWithTheirFacts) {
  testing::TempDir dir;
  dir.write("game/GTA_SA.EXE", "MZ1");
  dir.write("game/notes.txt", "x");
  dir.write("game/modloader/A.ASI", "asi!");
  std::string deep = "game";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, static_cast<char>('a' + i));
  const fs::path deep_folder = dir / deep;
  ASSERT_GT(path_to_utf8(deep_folder / "deep.dll").size(), 260u);
  ASSERT_TRUE(system_files().create_directories(deep_folder));
  ASSERT_TRUE(write_atomic(deep_folder / "deep.dll", "deep"));
  ASSERT_TRUE(write_atomic(dir / "game" / path_from_utf8("\u00f1and\u00fa.dll"), "utf8"));

  auto targets = walk_scan_roots_listed(WalkConfig{dir / "game", {"."}, {"dll", "exe", "asi"}});
  ASSERT_TRUE(targets.has_value()) << targets.error().to_string();
  std::vector<std::string> relatives;
  for (const auto& file : *targets) relatives.push_back(file.target.relative.text());
  EXPECT_EQ(relatives, (std::vector<std::string>{deep.substr(5) + "/deep.dll", "gta_sa.exe", "modloader/a.asi",
                                                 "\u00f1and\u00fa.dll"}));
  EXPECT_EQ((*targets)[0].target.size, 4u);
  EXPECT_EQ((*targets)[2].target.size, 4u);
  EXPECT_EQ(path_to_utf8((*targets)[3].target.path.filename()), "\u00f1and\u00fa.dll");
  for (const auto& file : *targets) {
    EXPECT_NE(file.identity, FileId{0}) << file.target.relative;
    EXPECT_EQ(file.identity, file_identity(file.target.path)) << file.target.relative;
    EXPECT_GT(file.modified_unix_ms, 1'600'000'000'000u) << file.target.relative;
  }
  EXPECT_NE((*targets)[0].identity, (*targets)[1].identity);
  EXPECT_TRUE(remove_tree(dir / "game"));
  EXPECT_FALSE(fs::exists(dir / "game"));
}

}  // namespace
}  // namespace quenmar::security
