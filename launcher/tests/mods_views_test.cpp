// What the mods list shows for each mod: installed files read back from a fixture game folder
// and compared with the record and with the catalogue.
#include "quenmar/launcher/mods/views.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <chrono>
#include <functional>
#include <thread>

#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::mods {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"ajustes.INI", "[a]"}, {"plug.asi", "MZ"}, {"sub/datos.dat", "datos"}, {"notas.ini.bak", "n"}, {"LEEME", "l"}};

ModEntry catalogue_entry(std::string id, std::vector<ModFile> files, bool retired = false) {
  return ModEntry{id, id, "E", "", {}, {}, retired, {ModVariant{"unica", "", false, std::move(files)}}};
}

std::vector<ModFile> catalogue_files() {
  std::vector<ModFile> files;
  for (const auto& [path, content] : kFiles)
    files.push_back({path, content.size(), security::sha256_hex(content), false});
  return files;
}

InstalledMod record_of(const std::vector<ModFile>& files, std::string variant = "unica") {
  InstalledMod mod{std::move(variant), {}, {}, ""};
  for (const ModFile& file : files) mod.files.push_back({file.path, file.sha256, true, std::nullopt});
  return mod;
}

class ModViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    game_ = root_ / "GTA";
    fill();
  }
  void TearDown() override { fs::remove_all(root_); }

  void fill() {
    fs::remove_all(game_);
    for (const auto& [path, content] : kFiles) put(game_ / path, content);
  }
  static void put(const fs::path& path, std::string_view bytes) { quenmar::fixtures::write_file(path, bytes); }

  static ModView only(const std::vector<ModView>& views, const std::string& id) {
    for (const ModView& view : views)
      if (view.id == id) return view;
    ADD_FAILURE() << id << " is not listed";
    return {};
  }

  ModsState state_with(std::map<std::string, InstalledMod> mods) {
    ModsState state;
    state.installations[game_package::path_compare_key(game_)] = std::move(mods);
    return state;
  }

  quenmar::launcher::testing::TempDir scratch_;
  fs::path root_;
  fs::path game_;
};

TEST_F(ModViewsTest, ChangedIniFilesAreExcusedMissingAndOtherChangedFilesAreNot) {
  const ModCatalog catalog{1, {catalogue_entry("m", catalogue_files())}};
  const ModsState state = state_with({{"m", record_of(catalogue_files())}});
  struct Case {
    std::string what;
    std::function<void()> change;
    ModState state;
    Paths changed, missing;
  };
  const Case cases[] = {
      {"intact", [] {}, ModState::Installed, {}, {}},
      {"edited .INI", [&] { put(game_ / "ajustes.INI", "[mio]"); }, ModState::Installed, {"ajustes.INI"}, {}},
      {"edited plug-in", [&] { put(game_ / "plug.asi", "otro"); }, ModState::Damaged, {"plug.asi"}, {}},
      {"edited .ini.bak", [&] { put(game_ / "notas.ini.bak", "otro"); }, ModState::Damaged, {"notas.ini.bak"}, {}},
      {"edited file without a dot", [&] { put(game_ / "LEEME", "otro"); }, ModState::Damaged, {"LEEME"}, {}},
      {"deleted .INI", [&] { fs::remove(game_ / "ajustes.INI"); }, ModState::Damaged, {}, {"ajustes.INI"}},
      {"folder in a file's place",
       [&] {
         fs::remove(game_ / "plug.asi");
         fs::create_directory(game_ / "plug.asi");
       },
       ModState::Damaged,
       {"plug.asi"},
       {}},
      {"deleted folder on the way", [&] { fs::remove_all(game_ / "sub"); }, ModState::Damaged, {}, {"sub/datos.dat"}},
  };
  for (const Case& c : cases) {
    fill();
    c.change();
    const ModView view = only(build_mod_views(catalog, state, game_), "m");
    EXPECT_EQ(view.state, c.state) << c.what;
    EXPECT_EQ(view.installed_variant, "unica") << c.what;
    EXPECT_EQ(view.changed_files, c.changed) << c.what;
    EXPECT_EQ(view.missing_files, c.missing) << c.what;
  }
}

// A settled file's digest is kept from one look to the next; a file rewritten in place since,
// its size and time kept, is read again.
TEST_F(ModViewsTest, AFileRewrittenInPlaceSinceTheLastLookIsReadAgain) {
  const ModCatalog catalog{1, {catalogue_entry("m", catalogue_files())}};
  const ModsState state = state_with({{"m", record_of(catalogue_files())}});
  const fs::path plug = game_ / "plug.asi";
  const std::uint64_t changed = security::file_status(plug, security::Links::Follow)->changed;
  if (changed == 0) GTEST_SKIP() << "this system's metadata gives no change time: no digest is kept";
  // Kept only once the file's last change is a second past.
  auto now_ns = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  while (now_ns() < changed + 1'100'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int look = 0; look < 2; ++look) {
    EXPECT_EQ(only(build_mod_views(catalog, state, game_), "m").state, ModState::Installed) << look;
  }
  const auto time = fs::last_write_time(plug);
  std::ofstream(plug, std::ios::binary | std::ios::trunc) << "ZZ";  // the size of "MZ"
  fs::last_write_time(plug, time);
  const ModView view = only(build_mod_views(catalog, state, game_), "m");
  EXPECT_EQ(view.state, ModState::Damaged);
  EXPECT_EQ(view.changed_files, Paths{"plug.asi"});
}

TEST_F(ModViewsTest, TheRecordIsComparedWithTheCatalogueAsItIsNow) {
  const std::vector<ModFile> files = catalogue_files();
  std::vector<ModFile> reordered(files.rbegin(), files.rend());
  std::vector<ModFile> rehashed = files;
  rehashed[1].sha256 = std::string(64, 'f');
  std::vector<ModFile> longer = files;
  longer.push_back({"nuevo.asi", 1, std::string(64, 'e'), false});
  struct Case {
    std::string what;
    std::vector<ModFile> listed;
    std::string recorded_variant;
    ModState state;
  };
  const Case cases[] = {
      {"same files in another order", reordered, "unica", ModState::Installed},
      {"a digest changed", rehashed, "unica", ModState::Outdated},
      {"a file added", longer, "unica", ModState::Outdated},
      {"the recorded variant was dropped", rehashed, "antigua", ModState::Installed},
  };
  for (const Case& c : cases) {
    const ModCatalog catalog{1, {catalogue_entry("m", c.listed)}};
    const ModsState state = state_with({{"m", record_of(files, c.recorded_variant)}});
    const ModView view = only(build_mod_views(catalog, state, game_), "m");
    EXPECT_EQ(view.state, c.state) << c.what;
    EXPECT_EQ(view.installed_variant, c.recorded_variant) << c.what;
  }
  // A missing file makes the mod damaged, whatever the catalogue says.
  fs::remove(game_ / "LEEME");
  const ModCatalog catalog{1, {catalogue_entry("m", rehashed)}};
  EXPECT_EQ(only(build_mod_views(catalog, state_with({{"m", record_of(files)}}), game_), "m").state, ModState::Damaged);
}

TEST_F(ModViewsTest, RetiredModsAreListedOnlyWhileInstalledInThisFolder) {
  const std::vector<ModFile> files = catalogue_files();
  std::vector<ModFile> twice = {{"a.txd", 7, std::string(64, 'a'), false}, {"b.txd", 7, std::string(64, 'a'), false}};
  const ModCatalog catalog{1,
                           {catalogue_entry("vivo", twice), catalogue_entry("viejo", files, true),
                            catalogue_entry("otro-viejo", files, true)}};
  ModsState state = state_with({{"viejo", record_of(files)}});
  state.installations[game_package::path_compare_key(root_ / "Otro")]["otro-viejo"] = record_of(files);
  state.installations[game_package::path_compare_key(root_ / "Otro")]["vivo"] = record_of(twice);

  const auto views = build_mod_views(catalog, state, game_);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, "vivo");
  EXPECT_EQ(views[0].state, ModState::NotInstalled);
  EXPECT_EQ(views[0].installed_variant, std::nullopt);
  EXPECT_EQ(views[0].variants.at(0).download_bytes, 14u);
  EXPECT_EQ(views[1].id, "viejo");
  EXPECT_TRUE(views[1].retired);
  EXPECT_EQ(views[1].state, ModState::Installed);

  // Without a game folder no retired mod is listed and nothing shows as installed.
  const auto bare = build_mod_views(catalog, state, std::nullopt);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].state, ModState::NotInstalled);
  EXPECT_TRUE(bare[0].changed_files.empty() && bare[0].missing_files.empty());
}

}  // namespace
}  // namespace quenmar::launcher::mods
