// What start-up finds in the registry when the settings name no game folder, seen from outside.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;

TEST(RegistryDetection, TheFirstSnapshotShowsTheFolderTheClientLeftThere) {
  TempHome home;
  const fs::path game = home.root() / "Juegos" / "GTA San Andreas";
  write_small_game_folder(game);
  write_file(game / "quenmar-world.asi", "MZ plugin");
  // A game folder without the community's plug-in is not taken, although it sorts first.
  const fs::path plain = home.root() / "Aparte" / "GTA";
  write_small_game_folder(plain);
  SeededRegistry registry(home);
  registry.set_text("Software\\SAMP", "gta_sa_exe", launcher_path(plain / "gta_sa.exe"));
  registry.set_text("Software\\SAMP", "InstallPath", launcher_path(game));

  Driver driver(home, registry.environment());
  Json installation = driver.call("get_launcher_snapshot")["ok"]["installation"];
  ASSERT_TRUE(installation.is_object()) << driver.stderr_text();
  EXPECT_EQ(installation["path"], launcher_path(fs::canonical(game)));
  EXPECT_EQ(driver.finish(), 0);
}

// Long paths the whole way: a game folder of 321 characters, past the old 260, as the client
// left it in InstallPath.
TEST(RegistryDetection, AFolderLongerThanTheOldLimitIsFound) {
  TempHome home;
  fs::path game = home.root() / "Juegos";
  const std::size_t wanted = 321;
  // Names of 40 letters while they leave room for a last one of at least one letter, whatever
  // the length of the scratch folder's own (random) name.
  while (launcher_path(game).size() + 1 + 40 + 1 < wanted) game /= std::string(40, 'g');
  const std::size_t left = wanted - launcher_path(game).size() - 1;
  ASSERT_GT(left, 0u);
  game /= std::string(left, 'G');
  ASSERT_EQ(launcher_path(game).size(), wanted);
  write_small_game_folder(game);
  write_file(game / "quenmar-world.asi", "MZ plugin");
  SeededRegistry registry(home);
  registry.set_text("Software\\SAMP", "InstallPath", launcher_path(game));

  Driver driver(home, registry.environment());
  Json installation = driver.call("get_launcher_snapshot")["ok"]["installation"];
  ASSERT_TRUE(installation.is_object()) << driver.stderr_text();
  EXPECT_EQ(installation["path"], launcher_path(fs::canonical(game)));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace quenmar::e2e
