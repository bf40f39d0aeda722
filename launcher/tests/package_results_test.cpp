#include "quenmar/launcher/game_package/results.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/unconvertible_path.hpp"

namespace {

using namespace quenmar::launcher::game_package;
using Json = nlohmann::ordered_json;

TEST(PackageSnapshotJsonTest, EmptyValuesAndKeyOrder) {
  GamePackageSnapshot snapshot;
  snapshot.suggested_path = "C:\\Juegos\\Quenmar";
  EXPECT_EQ(Json(snapshot).dump(),
            R"({"configured":false,"state":"notConfigured","installation":null,"installedByLauncher":false,)"
            R"("packageVersion":null,"totalBytes":null,"missing":0,"modified":0,"extraCount":0,"extras":[],)"
            R"("downloadBytes":0,"checkedFiles":0,"suggestedPath":"C:\\Juegos\\Quenmar","freeBytes":null})");
}

TEST(PackageSnapshotJsonTest, FilledRecordInsideAResult) {
  GamePackageResult result;
  auto& snapshot = result.snapshot;
  snapshot.configured = true;
  snapshot.state = PackageStatus::NeedsRepair;
  snapshot.installation = "\\\\?\\C:\\Games\\GTA";
  snapshot.installed_by_launcher = true;
  snapshot.package_version = 18446744073709551615ull;
  snapshot.total_bytes = 7;
  snapshot.missing = 1;
  snapshot.modified = 2;
  std::vector<std::string> extras;
  for (int i = 0; i < 45; ++i) extras.push_back("extra/" + std::to_string(i) + ".txt");
  snapshot.set_extras(extras);
  snapshot.download_bytes = 3;
  snapshot.checked_files = 4;
  snapshot.suggested_path = "/srv/windows/c:/Juegos/Quenmar";
  snapshot.free_bytes = 0;
  result.restored = {"gta3.img", "data/x.dat"};
  result.quarantined = {"d3d9.dll"};
  result.quarantine_dir = "\\\\?\\UNC\\server\\share\\q";

  Json json = result;
  EXPECT_EQ(snapshot.extra_count, 45u);
  ASSERT_EQ(json["snapshot"]["extras"].size(), 30u);
  EXPECT_EQ(json["snapshot"]["extras"][29], "extra/29.txt");
  json["snapshot"]["extras"] = "...";
  EXPECT_EQ(
      json.dump(),
      R"({"snapshot":{"configured":true,"state":"needsRepair","installation":"C:\\Games\\GTA",)"
      R"("installedByLauncher":true,"packageVersion":18446744073709551615,"totalBytes":7,"missing":1,)"
      R"("modified":2,"extraCount":45,"extras":"...","downloadBytes":3,"checkedFiles":4,)"
      R"("suggestedPath":"/srv/windows/c:/Juegos/Quenmar","freeBytes":0},)"
      R"("restored":["gta3.img","data/x.dat"],"quarantined":["d3d9.dll"],"quarantineDir":"\\\\server\\share\\q"})");
}

TEST(PackageSnapshotJsonTest, BytesThatAreNotUtf8AreShownNotThrown) {
  GamePackageSnapshot snapshot;
  // Bytes that are not UTF-8 here; a lone surrogate on Windows, whose names cannot hold such bytes.
  snapshot.installation = quenmar::launcher::testing::path_without_utf8_text();
  snapshot.set_extras(std::vector<std::string>{"bad\xfe.txt"});
  Json json = snapshot;
#ifdef _WIN32
  EXPECT_EQ(json["installation"], "C:\\Juegos\\\xEF\xBF\xBD");
#else
  EXPECT_EQ(json["installation"], "/juegos/\xEF\xBF\xBD");
#endif
  EXPECT_EQ(json["extras"][0], "bad\xEF\xBF\xBD.txt");
  EXPECT_NO_THROW((void)json.dump());
}

TEST(PackageVersionsTest, GameAndClientFromTheName) {
  using Pair = std::pair<std::string, std::string>;
  const std::vector<std::pair<std::string, std::optional<Pair>>> cases{
      {"Paquete oficial - GTA 1.0 US + SA-MP 0.3.7", Pair{"1.0 US", "0.3.7"}},
      {"Paquete 1.0 + 0.3.7", Pair{"Paquete 1.0", "0.3.7"}},
      {"Paquete oficial", std::nullopt},
      {"GTA + SA-MP", std::nullopt},
      {"gta 1.0 + sa-mp 0.3", Pair{"gta 1.0", "sa-mp 0.3"}},
      {"A - B - GTA 1.0 + SA-MP 0.3 + x", Pair{"B - GTA 1.0", "0.3 + x"}},
      {"x -  GTA\xC2\xA0"
       "1.0\t + \xE2\x80\x83SA-MP 0.3.7DL ",
       Pair{"1.0", "0.3.7DL"}},
      {"1.0 +0.3", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_package_versions(name), expected) << name;
}

struct Installed {
  std::string variant;
};
struct Entry {
  std::string id;
  bool retired = false;
};

TEST(RetiredModsTest, OnlyInstalledModsTheCatalogueRetired) {
  const std::map<std::string, Installed> installed{
      {"zeta", {}}, {"alpha", {}}, {"gone", {}}, {"kept", {}}, {"Beta", {}}};
  const std::vector<Entry> catalog{{"kept", false}, {"alpha", true}, {"zeta", true}, {"Beta", true}, {"kept", true}};
  EXPECT_EQ(retired_installed_mods(installed, std::span<const Entry>(catalog)),
            (std::vector<std::string>{"Beta", "alpha", "zeta"}));
  EXPECT_TRUE(retired_installed_mods(std::map<std::string, Installed>{}, std::span<const Entry>(catalog)).empty());
}

}  // namespace
