// The package inspection on real folders: the walk's rules, the trust rules of the verification
// cache, the mods' files, the repair plan, the progress throttle and the file errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/fake_app.hpp"
#include "quenmar/launcher/game_package/verify_cache.hpp"
#include "quenmar/launcher/game_package/inspect.hpp"
#include "quenmar/launcher/game_package/repair.hpp"
#include "quenmar/security/file_services.hpp"
#include "support/temp_dir.hpp"

namespace quenmar::launcher::game_package {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

PackageFile file_of(const std::string& path, const std::string& content) {
  return PackageFile{path, content.size(), security::sha256_hex(content)};
}

// A folder with the three programs and the manifest describing it.
struct Folder {
  TempDir dir;
  fs::path game = dir.path() / "game";
  PackageManifest manifest;
  Folder() {
    manifest.schema_version = 1;
    manifest.package_version = 3;
    manifest.name = "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7";
    add("gta_sa.exe", "MZ game");
    add("samp.exe", "MZ client");
    add("samp.dll", "MZ library");
  }
  void add(const std::string& path, const std::string& content, bool on_disk = true) {
    manifest.files.push_back(file_of(path, content));
    if (on_disk) write_file(game / path, content);
  }
  fs::path cache_path() const { return dir.path() / "verificacion" / "cache.json"; }
  PackageInspection inspect(bool full = false, InspectionEnvironment environment = {}) {
    auto result =
        inspect_installation_blocking(game, manifest, cache_path(), dir.path() / "mods.json", full, environment);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
    return result ? *result : PackageInspection{};
  }
};

TEST(PackageInspection, OfficialFolderHasNothingToReportAndCachesItsDigests) {
  Folder f;
  f.add("Data/Gta.dat", "data");  // on disk in other letter case below
  fs::rename(f.game / "Data", f.game / "data");
  fs::rename(f.game / "data/Gta.dat", f.game / "data/gta.dat");
  PackageInspection inspection = f.inspect();
  EXPECT_EQ(inspection, (PackageInspection{{}, {}, {}, 4, {}}));
  EXPECT_EQ(load_verify_cache(f.cache_path()).entries.size(), 4u);
}

TEST(PackageInspection, WalkSkipsTheDownloadFolderRuntimeFilesAndReportsLinksAsExtras) {
  Folder f;
  f.manifest.runtime_files = {"logs/**", "*.log"};
  write_file(f.game / ".quenmar-descargas/abc", "partial");
  write_file(f.game / "sub/.quenmar-descargas/x", "walked");
  write_file(f.game / "logs/today.txt", "runtime");
  write_file(f.game / "crash.log", "runtime");
  write_file(f.game / "cheat.asi", "extra");
  PackageInspection inspection = f.inspect();
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"cheat.asi", "sub/.quenmar-descargas/x"}));
  EXPECT_EQ(inspection.file_count, 5u);
}

TEST(PackageInspection, LinksAreExtrasAndNeverFollowed) {
  QUENMAR_SKIP_ON_WINDOWS(security::testing::kNoLinksUnderWine);
  Folder f;
  write_file(f.game / "cheat.asi", "extra");
  fs::create_symlink(f.game / "gta_sa.exe", f.game / "link.exe");
  fs::create_directory_symlink(f.dir.path(), f.game / "outside");
  PackageInspection inspection = f.inspect();
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"cheat.asi", "link.exe", "outside"}));
}

TEST(PackageInspection, FolderInAFilesPlaceIsOneExtraAndOurStagingFilesAreApart) {
  Folder f;
  f.add("data/gta.dat", "data");
  fs::remove(f.game / "samp.exe");
  write_file(f.game / "samp.exe/inner/p.txt", "in the way");
  fs::remove(f.game / "data/gta.dat");
  fs::create_directories(f.game / "DATA/GTA.DAT");
  // A staging copy a cut-off run left, in any letter case; a name like it beside no package
  // file is the player's.
  write_file(f.game / "samp.dll.qmtmp", "MZ lib");
  write_file(f.game / "Data/Gta.dat.QMTMP", "da");
  write_file(f.game / "notes.qmtmp", "mine");
  PackageInspection inspection = f.inspect();
  EXPECT_EQ(inspection.missing, (std::vector<std::size_t>{1, 3}));
#ifdef _WIN32
  // Names that differ only in letter case are one folder there: both land in "data".
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"data/GTA.DAT", "notes.qmtmp", "samp.exe"}));
  EXPECT_EQ(inspection.staging_leftovers, (std::vector<std::string>{"data/Gta.dat.QMTMP", "samp.dll.qmtmp"}));
#else
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"DATA/GTA.DAT", "notes.qmtmp", "samp.exe"}));
  EXPECT_EQ(inspection.staging_leftovers, (std::vector<std::string>{"Data/Gta.dat.QMTMP", "samp.dll.qmtmp"}));
#endif
  EXPECT_EQ(inspection.file_count, 3u);
  const RepairPlan plan = plan_package_repair(f.manifest, inspection);
  EXPECT_EQ(plan.extras, inspection.extras);
  EXPECT_EQ(plan.staging_leftovers, inspection.staging_leftovers);
}

TEST(PackageInspection, MissingModifiedAndUnreadableFilesGoToTheirLists) {
  Folder f;
  f.add("data/a.dat", "a", false);
  f.add("data/b.dat", "b");
  f.add("data/c.dat", "c");
  write_file(f.game / "data/b.dat", "B");
  // The file layer refuses to open c.dat, as a virus scanner holding it would.
  struct Refusing : security::FileLayer {
    std::expected<int, security::IoError> open_read(const fs::path& path) override {
      if (path.filename() == "c.dat") return std::unexpected(security::IoError::from_os(EIO));
      return FileLayer::open_read(path);
    }
  } refusing;
  PackageInspection inspection = f.inspect(false, {.files = &refusing});
  EXPECT_EQ(inspection.missing, (std::vector<std::size_t>{3}));
  EXPECT_EQ(inspection.modified, (std::vector<std::size_t>{4, 5}));
  EXPECT_TRUE(inspection.extras.empty());
  EXPECT_FALSE(load_verify_cache(f.cache_path()).entries.contains("data/b.dat"));
}

TEST(PackageInspection, CachedDigestIsTrustedOnlyForLargeUnchangedRecentlyHashedFiles) {
  constexpr std::uint64_t kNow = 1'800'000'000;
  const std::string big(9 << 20, 'x');
  const std::string eight_mib(8 << 20, 'y');
  struct Case {
    const char* name;
    std::string content;
    std::int64_t age;  // now - verifiedAt
    bool full;
    bool same_size_and_time;
    bool trusted;
  } cases[] = {
      {"9 MiB hashed 86,399 s ago", big, 86'399, false, true, true},
      {"9 MiB hashed a day ago", big, 86'400, false, true, false},
      {"full check", big, 10, true, true, false},
      {"changed size or time", big, 10, false, false, false},
      {"8 MiB is always hashed", eight_mib, 10, false, true, false},
      {"verified in the future", big, -60, false, true, false},
  };
  for (const auto& c : cases) {
    Folder f;
    f.add("models/gta3.img", c.content);
    f.inspect(false, {.now_seconds = [] { return kNow; }});
    // The file now holds other bytes of the same size; only a fresh hash can tell.
    std::string other = c.content;
    other[0] = 'z';
    const auto time = fs::last_write_time(f.game / "models/gta3.img");
    write_file(f.game / "models/gta3.img", other);
    fs::last_write_time(f.game / "models/gta3.img", time);
    // The time as the system keeps it now (std::filesystem sets whole seconds only on Windows).
    auto facts = placed_file_facts(f.game, "models/gta3.img");
    ASSERT_TRUE(facts);
    VerifyCache cache = load_verify_cache(f.cache_path());
    VerifyCacheEntry& entry = cache.entries.at("models/gta3.img");
    entry.modified_ns = facts->modified_ns;
    entry.verified_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - c.age);
    if (!c.same_size_and_time) entry.modified_ns += 1;
    ASSERT_TRUE(save_verify_cache(cache, f.cache_path()));

    PackageInspection inspection = f.inspect(c.full, {.now_seconds = [] { return kNow; }});
    EXPECT_EQ(inspection.modified.empty(), c.trusted) << c.name;
  }
}

TEST(PackageInspection, ModsContentIsAcceptedAndTheirSettingsIgnored) {
  Folder f;
  f.add("d3d9.dll", "MZ official");
  write_file(f.game / "d3d9.dll", "MZ mod");
  write_file(f.game / "mods/settings.ini", "edited by the player");
  write_file(f.game / ".ini", "edited by the player");
  write_file(f.game / "mods/plugin.asi", "edited");
  write_file(f.game / "mods/extra.asi", "catalogue content");
  InspectionEnvironment environment;
  environment.installed_mods = [&](const fs::path&, const fs::path& folder) {
    EXPECT_EQ(folder, f.game);
    std::vector<InstalledModView> installed{{"skins",
                                             "hd",
                                             {{"D3D9.dll", security::sha256_hex("MZ mod")},
                                              {"mods/settings.ini", security::sha256_hex("original")},
                                              {".ini", security::sha256_hex("original")},
                                              {"mods/plugin.asi", security::sha256_hex("original")}}}};
    std::vector<CatalogModView> catalog{
        {"skins", {{"sd", {}}, {"hd", {{"mods/extra.asi", security::sha256_hex("catalogue content")}}}}}};
    return mod_file_hashes(installed, &catalog);
  };
  PackageInspection inspection = f.inspect(false, environment);
  EXPECT_TRUE(inspection.modified.empty());
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"mods/plugin.asi"}));
}

TEST(PackageInspection, LauncherFoldersInsideTheGameFolderAreNeverWalked) {
  Folder f;
  write_file(f.game / "launcher-data/settings.json", "{}");
  write_file(f.game / "launcher-local/verificacion/x.json", "{}");
  write_file(f.game / "other/file", "extra");
  PackageInspection inspection =
      f.inspect(false, {.launcher_folders = {f.game / "launcher-data", f.dir.path() / "game/./launcher-local"}});
  EXPECT_EQ(inspection.extras, (std::vector<std::string>{"other/file"}));
}

TEST(PackageInspection, ExtrasKeepTheirNativeNames) {
  QUENMAR_SKIP_ON_WINDOWS("Windows names are UTF-16: none holds bytes that are not UTF-8");
  Folder f;
  const std::string name = "caf\xe9.asi";  // Latin-1, not UTF-8
  write_file(f.game / name, "extra");
  RepairPlan plan = plan_package_repair(f.manifest, f.inspect());
  ASSERT_EQ(plan.extras, (std::vector<std::string>{name}));
  // The name still opens the file, so it can be moved aside.
  EXPECT_TRUE(fs::is_regular_file(join_relative_path(f.game, plan.extras[0])));
}

TEST(PackageInspection, ListingFailureEndsTheInspectionWithoutAPathAndWithoutSavingTheCache) {
  Folder f;
  write_file(f.game / "locked/x", "x");
  struct Denying : PackageFiles {
    std::expected<std::vector<DirectoryEntry>, IoError> list_directory(const fs::path& folder) override {
#ifdef _WIN32
      if (folder.filename() == "locked") return std::unexpected(IoError::from_windows(security::WindowsError(5)));
#else
      if (folder.filename() == "locked") return std::unexpected(IoError::from_os(EACCES));
#endif
      return PackageFiles::list_directory(folder);
    }
  } denying;
  auto result = inspect_installation_blocking(f.game, f.manifest, f.cache_path(), "", false, {.listing = &denying});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_ACCESS_DENIED:");
  EXPECT_FALSE(fs::exists(f.cache_path()));
}

TEST(PackageRepairPlan, OneDownloadPerContentAndTheMissingFilesFirst) {
  Folder f;
  f.add("a.dat", "same", false);
  f.add("b.dat", "other");
  f.add("c.dat", "same", false);
  write_file(f.game / "b.dat", "changed");
  write_file(f.game / "junk", "x");
  RepairPlan plan = plan_package_repair(f.manifest, f.inspect());
  EXPECT_EQ(plan.replace_items, (std::vector<ReplaceItem>{{"a.dat", security::sha256_hex("same")},
                                                          {"c.dat", security::sha256_hex("same")},
                                                          {"b.dat", security::sha256_hex("other")}}));
  EXPECT_EQ(plan.downloads,
            (std::vector<DownloadItem>{{security::sha256_hex("same"), 4}, {security::sha256_hex("other"), 5}}));
  EXPECT_EQ(plan.download_bytes, 9u);
  EXPECT_EQ(plan.extras, (std::vector<std::string>{"junk"}));
}

TEST(VerifyProgress, SendsAboutEvery32MiBAndAlwaysTheEnd) {
  std::vector<std::uint64_t> sent;
  auto progress = throttled_verify_progress([&](const GamePackageProgress& p) {
    EXPECT_EQ(p.phase, "verify");
    EXPECT_EQ(p.total, 100u << 20);
    sent.push_back(p.done >> 20);
  });
  for (std::uint64_t mib = 4; mib <= 100; mib += 4) progress(mib << 20, 100u << 20);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{32, 64, 96, 100}));
  nlohmann::ordered_json json = GamePackageProgress{"verify", 1, 2};
  EXPECT_EQ(json.dump(), R"({"phase":"verify","done":1,"total":2})");
}

TEST(VerifyProgress, AFolderWithNothingToHashSendsNoEvent) {
  Folder f;
  f.manifest.files.clear();
  f.add("a.dat", "a", false);
  int events = 0;
  f.inspect(false, {.progress = throttled_verify_progress([&](const GamePackageProgress&) { ++events; })});
  EXPECT_EQ(events, 0);
}

TEST(HashFileBlocking, GivesTheDigestOnlyForTheExpectedSize) {
  TempDir dir;
  write_file(dir.path() / "object", "content");
  EXPECT_EQ(hash_file_blocking(dir.path() / "object", 7), security::sha256_hex("content"));
  EXPECT_EQ(hash_file_blocking(dir.path() / "object", 8), std::nullopt);
  EXPECT_EQ(hash_file_blocking(dir.path() / "missing", 0), std::nullopt);
}

}  // namespace
}  // namespace quenmar::launcher::game_package
