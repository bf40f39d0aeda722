// The pieces of a mod install that need no server: download jobs, progress throttling, the
// conflict check and the time stamp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/launcher/mods/commands.hpp"

#include "quenmar/launcher/mods/download.hpp"
#include "quenmar/launcher/mods/install.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::mods {
namespace {

ModEntry entry(std::string id, std::string name, std::vector<std::string> conflicts = {}) {
  return ModEntry{std::move(id), std::move(name), "E", "", std::move(conflicts), {}, false, {}};
}

TEST(ModDownloads, OneJobPerContentInFirstSeenOrder) {
  const std::string a(64, 'a'), b(64, 'b');
  const auto jobs = plan_mod_downloads({{"x.dff", 10, a, false}, {"y.dff", 20, b, false}, {"z.dff", 30, a, false}});
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].path, "objetos/" + a);
  EXPECT_EQ(jobs[0].size, 10u);
  EXPECT_EQ(jobs[1].sha256, b);
}

TEST(ModDownloads, ProgressIsReportedAtTheStartEvery256KiBAndAtTheTotal) {
  const ModEntry mod = entry("m", "Mod M");
  std::vector<std::uint64_t> reported;
  const ModsProgressEmitter emit = [&](const ModsProgress& progress) {
    EXPECT_EQ(progress.mod_name, "Mod M");
    EXPECT_EQ(progress.total_bytes, 1'000'000u);
    reported.push_back(progress.received_bytes);
  };
  {
    // Time stands still: only the start and the steps go.
    DownloadProgress progress(mod, 1'000'000, emit, [] { return std::chrono::steady_clock::time_point{}; });
    for (int i = 0; i < 10; ++i) progress.count(100'000);
  }
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 300'000, 600'000, 900'000, 1'000'000}));
  EXPECT_EQ(to_json(ModsProgress{"Mod M", 5, 9}).dump(),
            R"({"phase":"download","modName":"Mod M","receivedBytes":5,"totalBytes":9})");
}

TEST(ModConflicts, EitherSideNamesTheOtherAndUnknownIdsNeverConflict) {
  ModCatalog catalog{1, {entry("a", "Alfa", {"m"}), entry("b", "Beta"), entry("c", "Gama"), entry("m", "Mod", {"c"})}};
  const ModEntry& m = catalog.mods[3];
  std::map<std::string, InstalledMod> installed{{"c", {}}, {"a", {}}, {"b", {}}, {"m", {}}, {"gone", {}}};
  const auto conflicts = find_mod_conflicts(catalog, installed, m);
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(mods_error_text(conflict_error(conflicts)), "MODS_CONFLICT:Alfa, Gama");
  EXPECT_TRUE(find_mod_conflicts(catalog, {{"m", {}}, {"b", {}}}, m).empty());
}

TEST(ModInstall, TimeStampIsRfc3339Utc) {
  EXPECT_TRUE(std::regex_match(installed_at_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)")));
}

// The package inspection counts as the mods' own both the recorded contents and those of the
// installed variant in the catalogue.
TEST(ModPackageHooks, InstalledModsGiveTheirRecordedAndCatalogueContents) {
  const quenmar::launcher::testing::TempDir scratch;
  const std::filesystem::path dir = scratch.path();
  const std::filesystem::path game = dir / "GTA";
  const ModEntry* parche = find_mod(*mod_catalog(), "parche-a");
  ASSERT_NE(parche, nullptr);
  ModsState state;
  state.installations[game_package::path_compare_key(game)]["parche-a"] =
      InstalledMod{"unica", {{"Parche-A.asi", std::string(64, 'e'), true, std::nullopt}}, {}, ""};
  ASSERT_TRUE(write_mods_state(state, dir / "mods-instalados.json"));
  const auto hashes = package_hooks().installed_mods(dir / "mods-instalados.json", game);
  EXPECT_EQ(hashes.at("parche-a.asi"),
            (std::set<std::string>{std::string(64, 'e'), parche->variants[0].files[0].sha256}));
  EXPECT_EQ(hashes.at("parche-a.ini"), std::set<std::string>{parche->variants[0].files[1].sha256});
  EXPECT_TRUE(package_hooks().installed_mods(dir / "mods-instalados.json", dir / "other").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quenmar::launcher::mods
