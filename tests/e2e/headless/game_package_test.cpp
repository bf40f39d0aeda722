// The game package status driven black-box: the headless launcher, the stand-in downloads server
// publishing a package manifest signed with the test package key, and small game folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../../peers/community_server/harness.hpp"
#include "driver.hpp"
#include "game_standin/standin.hpp"
#include "quenmar/testing/folder_swap.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestPath = "/juego/juego.json";

// The official folder: the three programs, data files and one archive large enough (9 MiB) for
// the verification cache to vouch for it.
std::map<std::string, std::string> official_files() {
  return {{"gta_sa.exe", "MZ game"}, {"samp.exe", "MZ client"}, {"samp.dll", "MZ library"},
          {"data/gta.dat", "data"},  {"data/maps.dat", "maps"}, {"models/gta3.img", std::string(9 << 20, 'i')}};
}

Json package_manifest(std::uint64_t version, const std::map<std::string, std::string>& files = official_files()) {
  Json list = Json::array();
  for (const auto& [path, content] : files)
    list.push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256_of(content)}});
  return {{"schemaVersion", 1},
          {"packageVersion", version},
          {"issuedAt", "2026-12-01T00:00:00Z"},
          {"name", "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7"},
          {"runtimeFiles", {"logs/**"}},
          {"files", list}};
}

// The envelope of a document signed with the test package key, as one line.
std::string signed_envelope(const Json& document) { return sign_with_test_key(document, "package"); }

class GamePackageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    game = home.root() / "GTA San Andreas";
    for (const auto& [name, content] : official_files()) write_file(game / name, content);
  }

  // Serves these answers to the manifest, one per request, the last one again and again.
  void serve(const std::vector<Json>& answers) {
    Json responses = Json::array();
    for (const auto& a : answers) responses.push_back(a);
    Json script = {{"routes", {{{"method", "GET"}, {"path", kManifestPath}, {"responses", responses}}}}};
    auto started = peers::CommunityServer::start(script);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  Json manifest_answer(std::uint64_t version = 4) { return {{"body", signed_envelope(package_manifest(version))}}; }

  std::map<std::string, std::string> env() const { return {{"QUENMAR_TEST_SERVER", server->url()}}; }

  // A driver with the game folder configured.
  std::unique_ptr<Driver> configured_driver() {
    auto driver = std::make_unique<Driver>(home, env());
    Json set = driver->call("set_installation", {{"path", launcher_path(game)}});
    EXPECT_TRUE(set.contains("ok")) << set.dump();
    return driver;
  }

  static Json status(Driver& driver, bool full = false) {
    Json answer = driver.call("get_game_package", {{"full", full}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
    return answer.contains("ok") ? answer["ok"] : Json();
  }

  // Rewrites a file with other bytes of the same size and puts its old modification time back,
  // so that only reading the file can tell.
  void change_keeping_size_and_time(const std::string& path) {
    fs::path file = game / path;
    const auto time = fs::last_write_time(file);
    std::string content = official_files().at(path);
    content[content.size() / 2] ^= 1;
    write_file(file, content);
    fs::last_write_time(file, time);
  }

  TempHome home;
  fs::path game;
  std::unique_ptr<peers::CommunityServer> server;
};

TEST_F(GamePackageE2e, OfficialFolderIsVerified) {
  serve({manifest_answer()});
  auto driver = configured_driver();
  Json snapshot = status(*driver);
  const fs::path canonical = fs::canonical(game);
  EXPECT_EQ(snapshot["configured"], true);
  EXPECT_EQ(snapshot["state"], "verified");
  EXPECT_EQ(snapshot["installation"], launcher_path(canonical));
  EXPECT_EQ(snapshot["installedByLauncher"], false);
  EXPECT_EQ(snapshot["packageVersion"], 4);
  EXPECT_EQ(snapshot["totalBytes"], 7 + 9 + 10 + 4 + 4 + (9 << 20));
  EXPECT_EQ(snapshot["missing"], 0);
  EXPECT_EQ(snapshot["extraCount"], 0);
  EXPECT_EQ(snapshot["checkedFiles"], 6);
  EXPECT_TRUE(snapshot["freeBytes"].is_number_unsigned());
  const std::string suggested = snapshot["suggestedPath"];
  EXPECT_TRUE(suggested.ends_with((under_wine() ? "\\" : "/") + std::string("Quenmar"))) << suggested;
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "state", "installation", "installedByLauncher",
                                            "packageVersion", "totalBytes", "missing", "modified", "extraCount",
                                            "extras", "downloadBytes", "checkedFiles", "suggestedPath", "freeBytes"}));

  // The versions in the manifest's name reach the launcher snapshot.
  Json installation = driver->call("get_launcher_snapshot")["ok"]["installation"];
  EXPECT_EQ(installation["gameVersion"], "1.0 US");
  EXPECT_EQ(installation["clientVersion"], "0.3.7");

  // The manifest was asked for without a cached copy, and the floor and envelope are kept.
  Json requests = server->requests_to(kManifestPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Cache-Control"], "no-cache");
  Json state = Json::parse(read_file(home.data_dir() / "paquete-juego.json"));
  EXPECT_EQ(state["maxVersion"], 4);
  EXPECT_EQ(state["envelope"]["keyId"], "quenmar-package-9db13b2bfa47");

  // The hashing reported its bytes in the "verify" phase, ending at the total.
  Json last;
  for (const auto& event : driver->events())
    if (event["event"] == "game-package-progress") last = event["payload"];
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["phase"], "verify");
  EXPECT_EQ(last["done"], last["total"]);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageE2e, ChangedMissingAndExtraFilesEachGiveTheirPlan) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& game);
    int missing, modified, extra_count;
    std::uint64_t download_bytes;
    std::vector<std::string> extras;
  } cases[] = {
      {"changed file", [](const fs::path& g) { write_file(g / "data/maps.dat", "MAPS"); }, 0, 1, 0, 4, {}},
      {"missing file", [](const fs::path& g) { fs::remove(g / "models/gta3.img"); }, 1, 0, 0, 9u << 20, {}},
      {"extra file",
       [](const fs::path& g) { write_file(g / "cleo/cheat.asi", "MZ cheat"); },
       0,
       0,
       1,
       0,
       {"cleo/cheat.asi"}},
  };
  serve({manifest_answer()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    for (const auto& [name, content] : official_files()) write_file(game / name, content);
    c.change(game);
    auto driver = configured_driver();
    Json snapshot = status(*driver);
    EXPECT_EQ(snapshot["state"], "needsRepair");
    EXPECT_EQ(snapshot["missing"], c.missing);
    EXPECT_EQ(snapshot["modified"], c.modified);
    EXPECT_EQ(snapshot["extraCount"], c.extra_count);
    EXPECT_EQ(snapshot["extras"], Json(c.extras));
    EXPECT_EQ(snapshot["downloadBytes"], c.download_bytes);
    // A folder that needs repair carries no versions.
    EXPECT_TRUE(driver->call("get_launcher_snapshot")["ok"]["installation"]["gameVersion"].is_null());
    EXPECT_EQ(driver->finish(), 0);
  }
}

TEST_F(GamePackageE2e, SecondCheckRehashesNothingTheCacheVouchesFor) {
  serve({manifest_answer()});
  auto driver = configured_driver();
  ASSERT_EQ(status(*driver)["state"], "verified");

  // Other bytes under the archive's old size and time: the cache vouches for the archive, so the
  // next check does not read it again. A small file changed the same way is still found.
  change_keeping_size_and_time("models/gta3.img");
  EXPECT_EQ(status(*driver)["state"], "verified");
  change_keeping_size_and_time("data/gta.dat");
  Json snapshot = status(*driver);
  EXPECT_EQ(snapshot["modified"], 1);

  // A full check reads everything: both changes show.
  snapshot = status(*driver, true);
  EXPECT_EQ(snapshot["modified"], 2);
  EXPECT_EQ(snapshot["downloadBytes"], 4 + (9 << 20));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageE2e, ManifestServerFailuresAndTheStoredCopy) {
  // Accepted once (version 4), then the server fails, then it offers an older manifest.
  serve({manifest_answer(4), {{"status", 503}}, manifest_answer(3)});
  auto driver = configured_driver();
  ASSERT_EQ(status(*driver)["state"], "verified");
  // Offline the envelope accepted last time stands in.
  Json offline = status(*driver);
  EXPECT_EQ(offline["state"], "verified");
  EXPECT_EQ(offline["packageVersion"], 4);
  // Online an older manifest is a rollback; the stored one does not replace it.
  EXPECT_EQ(driver->call("get_game_package", {{"full", false}})["error"], "GAME_PACKAGE_ROLLBACK");
  EXPECT_EQ(driver->finish(), 0);

  // A fresh home with the server unreachable: nothing to verify.
  TempHome fresh;
  Driver cold(fresh, {{"QUENMAR_TEST_SERVER", "https://127.0.0.1:1"}});
  Json unavailable = status(cold);
  EXPECT_EQ(unavailable["state"], "unavailable");
  EXPECT_EQ(unavailable["configured"], true);
  EXPECT_TRUE(unavailable["packageVersion"].is_null());
  EXPECT_EQ(cold.finish(), 0);
}

TEST_F(GamePackageE2e, NoFolderConfiguredIsNotInstalledWithTheManifestKnown) {
  serve({manifest_answer()});
  Driver driver(home, env());
  Json snapshot = status(driver);
  EXPECT_EQ(snapshot["state"], "notInstalled");
  EXPECT_TRUE(snapshot["installation"].is_null());
  EXPECT_EQ(snapshot["packageVersion"], 4);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageE2e, TheLauncherFoldersInsideAGameFolderAreNotExtras) {
  // The game lives at the top of the folder that also holds the launcher's local data (its logs,
  // its verification caches): those are the launcher's, never extras to move aside.
  serve({manifest_answer()});
  game = home.root() / "data";
  for (const auto& [name, content] : official_files()) write_file(game / name, content);
  auto driver = configured_driver();
  ASSERT_TRUE(fs::is_directory(home.local_dir()));
  status(*driver);
  Json snapshot = status(*driver);
  EXPECT_EQ(snapshot["state"], "verified") << snapshot.dump();
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageE2e, StateFilesThatCannotBeSavedAreLoggedAndChangeNothing) {
  serve({manifest_answer()});
  // A folder in the place of each file: reading gives the empty state, writing fails.
  fs::create_directories(home.data_dir() / "paquete-juego.json");
  auto driver = configured_driver();
  EXPECT_EQ(status(*driver)["state"], "verified");
  // The folder's verification cache, written by the first check, is then replaced by a folder.
  std::vector<fs::path> caches;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "verificacion")) caches.push_back(entry.path());
  ASSERT_EQ(caches.size(), 1u);
  fs::remove(caches[0]);
  fs::create_directories(caches[0]);
  EXPECT_EQ(status(*driver)["state"], "verified");
  EXPECT_EQ(driver->finish(), 0);

  std::set<std::string> warnings;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      Json event = Json::parse(line);
      if (event["level"] == "WARN") warnings.insert(event["fields"]["message"].get<std::string>());
    }
  }
  EXPECT_TRUE(warnings.contains("package state could not be saved"));
  EXPECT_TRUE(warnings.contains("verification cache could not be saved"));
}

TEST_F(GamePackageE2e, FolderFoundThroughTheRegistryIsOffered) {
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "the Windows build reads the system's registry and drives, not a registry file below a "
      "Windows root");
  serve({manifest_answer()});
  // Two game folders: the registry names the client of the first (a Windows path on drive D:,
  // under the configured Windows root), the user's folder holds the second; only the first has
  // the community's plug-in.
  const fs::path windows = home.root() / "windows";
  const fs::path community = windows / "d:" / "Juegos" / "GTA";
  for (const auto& [name, content] : official_files()) write_file(community / name, content);
  write_file(community / "quenmar-world.asi", "MZ plugin");
  const fs::path plain = windows / "c:" / "users" / "juan" / "Games" / "GTA San Andreas";
  for (const auto& [name, content] : official_files()) write_file(plain / name, content);
  Json registry = {
      {"HKEY_CURRENT_USER",
       {{"Software\\SAMP", {{"gta_sa_exe", {{"type", "REG_SZ"}, {"data", "D:\\Juegos\\GTA\\gta_sa.exe"}}}}}}}};
  write_file(home.local_dir() / "registry.json", registry.dump());

  std::map<std::string, std::string> environment = env();
  environment["QUENMAR_WINDOWS_ROOT"] = windows.string();
  environment["USERPROFILE"] = "C:\\users\\juan";
  Driver driver(home, environment);
  Json installation = driver.call("get_launcher_snapshot")["ok"]["installation"];
  ASSERT_TRUE(installation.is_object()) << driver.stderr_text();
  EXPECT_EQ(installation["path"], fs::canonical(community).string());
  Json snapshot = status(driver);
  EXPECT_EQ(snapshot["installation"], fs::canonical(community).string());
  // The plug-in is not part of the package.
  EXPECT_EQ(snapshot["extras"], Json::array({"quenmar-world.asi"}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageE2e, RepairAndInstallAreRefusedWithoutAFolderAndWhileTheGameRuns) {
  serve({manifest_answer()});
  {
    Driver driver(home, env());
    EXPECT_EQ(driver.call("repair_game_package", {{"adopt", true}})["error"], "GAME_PACKAGE_NOT_INSTALLED");
    EXPECT_EQ(driver.finish(), 0);
  }

  // The folder's own gta_sa.exe runs: neither command touches the folder nor asks for the manifest.
  standin::write_program(game / "gta_sa.exe", "quenmar-standin-gta");
  write_file(game / "cleo/cheat.asi", "MZ cheat");
  auto driver = configured_driver();
  const int running = standin::start_game(game);
  // The stand-in needs a moment to show as the game; a loaded machine can make it long.
  EXPECT_TRUE(eventually([&] { return driver->call("get_mods")["ok"]["gameRunning"].get<bool>(); }));
  EXPECT_EQ(driver->call("repair_game_package", {{"adopt", true}})["error"], "GAME_PACKAGE_GAME_RUNNING");
  EXPECT_EQ(driver->call("install_game_package", {{"target", launcher_path(game)}})["error"],
            "GAME_PACKAGE_GAME_RUNNING");
  EXPECT_TRUE(standin::kill(running));
  EXPECT_TRUE(fs::exists(game / "cleo/cheat.asi"));
  EXPECT_TRUE(server->requests_to(kManifestPath).empty());
  EXPECT_FALSE(fs::exists(home.data_dir() / "paquete-juego.json"));
  EXPECT_EQ(driver->finish(), 0);
}

// ---- install and repair -------------------------------------------------------------------

// The downloads server with the manifest and every official object; `answers` replaces the
// answers of the object of one path (by the path's official content).
class GamePackageInstallE2e : public GamePackageE2e {
 protected:
  void SetUp() override {
    if (auto why = no_room_for_an_install(home)) GTEST_SKIP() << *why;
    GamePackageE2e::SetUp();
  }
  void serve_package(const std::map<std::string, std::vector<Json>>& answers = {},
                     const std::map<std::string, std::string>& files = official_files()) {
    Json routes = Json::array();
    routes.push_back({{"method", "GET"},
                      {"path", kManifestPath},
                      {"response", {{"body", signed_envelope(package_manifest(4, files))}}}});
    std::set<std::string> served;
    for (const auto& [path, content] : files) {
      const std::string digest = sha256_of(content);
      if (!served.insert(digest).second) continue;
      Json responses = Json::array();
      if (auto it = answers.find(path); it != answers.end()) {
        for (const auto& a : it->second) responses.push_back(a);
      } else {
        responses.push_back(object_answer(content));
      }
      routes.push_back({{"method", "GET"}, {"path", "/juego/objetos/" + digest}, {"responses", responses}});
    }
    auto started = peers::CommunityServer::start(Json{{"routes", routes}});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  static std::string object_path(const std::string& path) {
    return "/juego/objetos/" + sha256_of(official_files().at(path));
  }
  static Json object_answer(const std::string& content) {
    const bool one_byte = content.find_first_not_of(content[0]) == std::string::npos;
    if (content.size() > 1024 && one_byte) {
      return {{"bodyFill", {{"size", content.size()}, {"byte", std::string(1, content[0])}}}};
    }
    return {{"body", content}};
  }
  // The "game-package-progress" payloads of one phase, in order.
  static std::vector<Json> progress(const Driver& driver, const std::string& phase) {
    std::vector<Json> payloads;
    for (const auto& event : driver.events())
      if (event["event"] == "game-package-progress" && event["payload"]["phase"] == phase)
        payloads.push_back(event["payload"]);
    return payloads;
  }
  static void expect_official(const fs::path& folder) {
    for (const auto& [path, content] : official_files()) EXPECT_EQ(read_file(folder / path), content) << path;
  }
};

TEST_F(GamePackageInstallE2e, FreshInstallEndsVerifiedAndTheStatusAgrees) {
  serve_package();
  Driver driver(home, env());
  const fs::path target = home.root() / "Juegos" / "Nuevo";
  // Blanks around the path, a pasted no-break space among them, are not part of it.
  Json answer = driver.call("install_game_package", {{"target", "  " + launcher_path(target) + " \u00a0"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  const Json& result = answer["ok"];
  EXPECT_EQ(result["snapshot"]["state"], "verified");
  EXPECT_EQ(result["snapshot"]["installedByLauncher"], true);
  EXPECT_EQ(result["restored"].size(), official_files().size());
  EXPECT_EQ(result["quarantined"], Json::array());
  EXPECT_TRUE(result["quarantineDir"].is_null());
  expect_official(target);
  EXPECT_FALSE(fs::exists(target / ".quenmar-descargas"));

  // The folder is now the configured one, recorded as installed by the launcher, and verified.
  Json settings = Json::parse(read_file(home.data_dir() / "settings.json"));
  EXPECT_EQ(settings["installation"], launcher_path(fs::canonical(target)));
  Json state = Json::parse(read_file(home.data_dir() / "paquete-juego.json"));
  ASSERT_EQ(state["installations"].size(), 1u);
  EXPECT_EQ(state["installations"].begin().value()["packageVersion"], 4);
  Json snapshot = status(driver);
  EXPECT_EQ(snapshot["state"], "verified");
  EXPECT_EQ(snapshot["installedByLauncher"], true);

  // Each object was fetched once; the download phase ends exactly at its total, and the page
  // is told about each placed file.
  for (const auto& [path, content] : official_files()) EXPECT_EQ(server->requests_to(object_path(path)).size(), 1u);
  auto download = progress(driver, "download");
  ASSERT_FALSE(download.empty());
  EXPECT_EQ(download.front()["done"], 0);
  EXPECT_EQ(download.back()["done"], download.back()["total"]);
  for (const auto& p : download) EXPECT_LE(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
  auto apply = progress(driver, "apply");
  ASSERT_FALSE(apply.empty());
  EXPECT_EQ(apply.back()["done"], official_files().size());

  // A second install into the same folder finds nothing to do.
  Json again = driver.call("install_game_package", {{"target", launcher_path(target)}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["restored"], Json::array());
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, DroppedConnectionIsResumedAndEveryByteFetchedOnce) {
  const std::size_t size = official_files().at("models/gta3.img").size();
  const std::size_t drop = 5 << 20;
  Json first = object_answer(official_files().at("models/gta3.img"));
  first["dropAfterBytes"] = drop;
  serve_package({{"models/gta3.img", {first, object_answer(official_files().at("models/gta3.img"))}}});
  Driver driver(home, env());
  const fs::path target = home.root() / "Nuevo";
  Json answer = driver.call("install_game_package", {{"target", launcher_path(target)}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  expect_official(target);

  Json requests = server->requests_to(object_path("models/gta3.img"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0]["headers"].contains("Range"));
  EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=" + std::to_string(drop) + "-");
  // The resumed bytes are counted once: the phase never passes its total.
  auto download = progress(driver, "download");
  ASSERT_FALSE(download.empty());
  EXPECT_EQ(download.back()["done"], download.back()["total"]);
  EXPECT_GE(download.back()["total"].get<std::uint64_t>(), size);
  for (const auto& p : download) EXPECT_LE(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, CorruptedObjectIsRefusedAndNothingIsPlaced) {
  // The right length, other bytes.
  serve_package({{"samp.dll", {{{"body", "MZ librarx"}}}}});
  Driver driver(home, env());
  const fs::path target = home.root() / "Nuevo";
  Json answer = driver.call("install_game_package", {{"target", launcher_path(target)}});
  EXPECT_EQ(answer["error"], "GAME_PACKAGE_INTEGRITY_FAILED") << answer.dump();
  // Only the download folder is there, without the refused object in any form.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".quenmar-descargas"});
  const std::string digest = sha256_of(official_files().at("samp.dll"));
  EXPECT_FALSE(fs::exists(target / ".quenmar-descargas" / digest));
  EXPECT_FALSE(fs::exists(target / ".quenmar-descargas" / (digest + ".part")));
  // No record, no configured folder.
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json") &&
               Json::parse(read_file(home.data_dir() / "settings.json")).value("installation", Json()).is_string());
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, RepairRestoresTheChangedFileAndKeepsBothAsideInTheQuarantine) {
  serve_package();
  write_file(game / "data/maps.dat", "MAPS");
  write_file(game / "cleo/cheat.asi", "MZ cheat");
  auto driver = configured_driver();

  // A folder the launcher did not install is only repaired with the player's consent.
  EXPECT_EQ(driver->call("repair_game_package", {{"adopt", false}})["error"], "GAME_PACKAGE_CONFIRMATION_REQUIRED");
  EXPECT_EQ(read_file(game / "data/maps.dat"), "MAPS");

  Json answer = driver->call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->stderr_text();
  const Json& result = answer["ok"];
  EXPECT_EQ(result["restored"], Json::array({"data/maps.dat"}));
  EXPECT_EQ(result["quarantined"], Json::array({"cleo/cheat.asi", "data/maps.dat"}));
  EXPECT_EQ(result["snapshot"]["state"], "verified");
  EXPECT_EQ(result["snapshot"]["installedByLauncher"], true);
  expect_official(game);
  EXPECT_FALSE(fs::exists(game / "cleo/cheat.asi"));

  // The player's files are in the quarantine, the changed one with the player's bytes.
  ASSERT_TRUE(result["quarantineDir"].is_string());
  const fs::path quarantine = machine_path(result["quarantineDir"].get<std::string>());
  EXPECT_EQ(quarantine.parent_path(), home.local_dir() / "cuarentena");
  EXPECT_EQ(read_file(quarantine / "data/maps.dat"), "MAPS");
  EXPECT_EQ(read_file(quarantine / "cleo/cheat.asi"), "MZ cheat");
  // Only the one changed object was downloaded.
  EXPECT_EQ(server->requests_to(object_path("data/maps.dat")).size(), 1u);
  EXPECT_EQ(server->requests_to(object_path("models/gta3.img")).size(), 0u);
  // The per-file progress of the quarantine reaches its count.
  auto quarantined = progress(*driver, "quarantine");
  ASSERT_FALSE(quarantined.empty());
  EXPECT_EQ(quarantined.back()["done"], 2);
  EXPECT_EQ(quarantined.back()["total"], 2);

  // Now known as the launcher's: repaired without consent.
  EXPECT_TRUE(driver->call("repair_game_package", {{"adopt", false}}).contains("ok"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageInstallE2e, RepairOverAFileAnotherProgramHoldsAnswersInUseAndARetryFinishes) {
  if (auto why = no_share_modes()) GTEST_SKIP() << *why;
  serve_package();
  write_file(game / "data/maps.dat", "MAPS");
  auto driver = configured_driver();
  {
    // The changed file cannot be moved aside while it is held: every retry of the move meets the
    // sharing violation, and nothing of the folder is lost.
    HeldFile held(game / "data/maps.dat");
    Json refused = driver->call("repair_game_package", {{"adopt", true}}, std::chrono::seconds(120));
    EXPECT_EQ(refused["error"], "GAME_PACKAGE_IN_USE:data/maps.dat") << refused.dump();
  }
  EXPECT_EQ(read_file(game / "data/maps.dat"), "MAPS");

  Json answer = driver->call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->stderr_text();
  EXPECT_EQ(answer["ok"]["restored"], Json::array({"data/maps.dat"}));
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  expect_official(game);
  const fs::path quarantine = machine_path(answer["ok"]["quarantineDir"].get<std::string>());
  EXPECT_EQ(read_file(quarantine / "data/maps.dat"), "MAPS");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageInstallE2e, SecondOperationWhileOneRunsIsBusy) {
  // The archive arrives slowly, so the first install is still downloading.
  Json slow = object_answer(official_files().at("models/gta3.img"));
  slow["stallAfterBytes"] = 1 << 20;
  slow["stallMs"] = 2000;
  serve_package({{"models/gta3.img", {slow}}});
  Driver driver(home, env());
  const fs::path target = home.root() / "Nuevo";
  driver.send_raw(
      Json{{"id", 900}, {"cmd", "install_game_package"}, {"args", {{"target", launcher_path(target)}}}}.dump());
  // Wait until the first install is downloading.
  bool downloading = false;
  while (!downloading) {
    auto line = driver.next_line();
    ASSERT_TRUE(line) << driver.stderr_text();
    ASSERT_FALSE(line->contains("id")) << line->dump();
    downloading = (*line)["event"] == "game-package-progress" && (*line)["payload"]["phase"] == "download";
  }
  EXPECT_EQ(driver.call("install_game_package", {{"target", launcher_path(target)}})["error"], "GAME_PACKAGE_BUSY");
  EXPECT_EQ(driver.call("repair_game_package", {{"adopt", true}})["error"], "GAME_PACKAGE_BUSY");
  // The first one is undisturbed and, once it is done, the flag is free again.
  std::optional<Json> first;
  while (!first) {
    auto line = driver.next_line();
    ASSERT_TRUE(line) << driver.stderr_text();
    if (line->contains("id") && (*line)["id"] == 900) first = *line;
  }
  ASSERT_TRUE(first->contains("ok")) << first->dump();
  EXPECT_TRUE(driver.call("repair_game_package", {{"adopt", false}}).contains("ok"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, TargetsThatAreRefused) {
  serve_package();
  Driver driver(home, env());
  // The folder that holds the launcher's own data, and a relative path.
  for (const std::string& target : {launcher_path(home.root()), std::string("juegos/Quenmar")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(driver.call("install_game_package", {{"target", target}})["error"], "GAME_PACKAGE_TARGET_INVALID");
  }
  EXPECT_TRUE(server->requests_to(kManifestPath).empty());
  EXPECT_EQ(driver.finish(), 0);
}

// The names of a folder's entries; none when it cannot be listed.
std::set<std::string> entry_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// Names Windows reads as another folder than the one written (a system folder by another
// spelling), as a device or as a stream are refused before anything is made.
TEST_F(GamePackageInstallE2e, TargetsWindowsReadsOtherwiseAreRefusedAndNothingIsMade) {
  serve_package();
  const fs::path base = home.root() / "Destinos";
  fs::create_directories(base);
  const std::string sep = under_wine() ? "\\" : "/";
  // A blank at the very end is trimmed as a pasted one (the folder then is ...\Q, which is what
  // Windows means too), so the name ending in a space is shown inside the path.
  std::vector<std::string> targets;
  for (const std::string& rest : {"CON" + sep + "Q", "aux.txt" + sep + "Q", std::string("Q:stream"), std::string("Q."),
                                  "Q " + sep + "Juego", "Q." + sep + "Juego", std::string("nul")}) {
    targets.push_back(launcher_path(base) + sep + rest);
  }
  // The system folders by other spellings: a trailing dot, the usual short names (which Wine does
  // not give: there they name no folder, and a folder of that name is not made), and Wine's own.
  fs::path drive_c;
  std::vector<fs::path> system_folders;
  if (under_wine()) {
    const char* prefix = std::getenv("WINEPREFIX");
    drive_c = fs::path(prefix && *prefix ? prefix : std::string(std::getenv("HOME")) + "/.wine") / "drive_c";
    for (const char* target : {"C:\\Windows.", "C:\\Windows.\\Games", "C:\\PROGRA~1\\Juego", "C:\\PROGRA~2\\Juego"}) {
      targets.push_back(target);
    }
    for (const std::string name : {"windows", "Program Files", "Program Files (x86)", "ProgramData"}) {
      system_folders.push_back(drive_c / name);
      if (name != "windows") targets.push_back(windows_short_path("C:\\" + name) + "\\Juego");
    }
    system_folders.push_back(drive_c);
  }
  std::map<fs::path, std::set<std::string>> before;
  for (const auto& folder : system_folders) before[folder] = entry_names(folder);

  Driver driver(home, env());
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(driver.call("install_game_package", {{"target", target}})["error"], "GAME_PACKAGE_TARGET_INVALID");
  }
  EXPECT_EQ(entry_names(base), std::set<std::string>{}) << "nothing is made";
  for (const auto& folder : system_folders) EXPECT_EQ(entry_names(folder), before[folder]) << folder;
  EXPECT_TRUE(server->requests_to(kManifestPath).empty());
  EXPECT_EQ(driver.finish(), 0);
}

// Past the old limit of 260 characters the folder is installed, recorded and checked like any.
TEST_F(GamePackageInstallE2e, TargetLongerThan260CharactersInstallsAndVerifies) {
  serve_package();
  fs::path target = home.root() / "Juegos";
  const std::size_t length = 338;
  while (launcher_path(target).size() + 1 + 60 < length) target /= std::string(59, 'j');
  target /= std::string(length - launcher_path(target).size() - 1, 'q');
  ASSERT_EQ(launcher_path(target).size(), length);

  Driver driver(home, env());
  Json answer = driver.call("install_game_package", {{"target", launcher_path(target)}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  EXPECT_EQ(answer["ok"]["restored"].size(), official_files().size());
  expect_official(target);
  Json settings = Json::parse(read_file(home.data_dir() / "settings.json"));
  EXPECT_EQ(settings["installation"], launcher_path(target));
  Json snapshot = status(driver, true);
  EXPECT_EQ(snapshot["state"], "verified") << snapshot.dump();
  EXPECT_EQ(snapshot["checkedFiles"], official_files().size());
  EXPECT_EQ(driver.finish(), 0);
}

// The "\\?\" form of a folder names the folder itself, as set_installation takes it.
TEST_F(GamePackageInstallE2e, TargetInTheLongFormIsInstalledAndMeasured) {
  if (!under_wine()) GTEST_SKIP() << "the \\\\?\\ prefix is a form of Windows paths";
  serve_package();
  const fs::path target = home.root() / "Juegos" / "Q";
  Driver driver(home, env());
  Json free = driver.call("game_free_space", {{"path", "\\\\?\\" + launcher_path(target)}});
  EXPECT_TRUE(free["ok"].is_number_unsigned()) << free.dump();
  Json answer = driver.call("install_game_package", {{"target", "\\\\?\\" + launcher_path(target)}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  EXPECT_EQ(answer["ok"]["snapshot"]["installation"], launcher_path(fs::canonical(target)));
  expect_official(target);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, LinkedDownloadFolderIsReplacedAndItsTargetLeftAlone) {
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "a Linux symbolic link is no link to a Windows program: Wine shows it as the folder itself");
  serve_package();
  const fs::path elsewhere = home.root() / "elsewhere";
  write_file(elsewhere / "keep.txt", "mine");
  write_file(game / "data/maps.dat", "MAPS");
  fs::create_directory_symlink(elsewhere, game / ".quenmar-descargas");
  auto driver = configured_driver();
  Json answer = driver->call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["restored"], Json::array({"data/maps.dat"}));
  expect_official(game);
  // Nothing was written into the link's target, nothing of it deleted.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / ".quenmar-descargas")));
  EXPECT_EQ(driver->finish(), 0);
}

// A .quenmar-descargas the launcher did not make (copied with the folder from another PC, made
// by hand, or a file) is the player's like anything else there: no repair without consent, and
// it goes into the quarantine whole.
TEST_F(GamePackageInstallE2e, ADownloadFolderNotOursNeedsConsentAndGoesAsideWhole) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> planted;  // below the game folder
  };
  const std::vector<Case> cases{
      {"folder",
       {{".quenmar-descargas/captura.png", "the player's screenshot"},
        {".quenmar-descargas/" + sha256_of("MZ library"), "MZ library"}}},
      {"file", {{".quenmar-descargas", "a file of the player's"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome fresh;
    const fs::path folder = fresh.root() / "GTA";
    for (const auto& [name, content] : official_files()) write_file(folder / name, content);
    write_file(folder / "samp.dll", "MZ the player's own");
    write_file(folder / "cleo/brujula.cs", "script");
    for (const auto& [path, content] : c.planted) write_file(folder / path, content);
    serve_package();
    Driver driver(fresh, env());
    ASSERT_TRUE(driver.call("set_installation", {{"path", launcher_path(folder)}}).contains("ok"));

    EXPECT_EQ(driver.call("repair_game_package", {{"adopt", false}})["error"], "GAME_PACKAGE_CONFIRMATION_REQUIRED");
    EXPECT_EQ(read_file(folder / "samp.dll"), "MZ the player's own");
    EXPECT_EQ(read_file(folder / "cleo/brujula.cs"), "script");

    Json answer = driver.call("repair_game_package", {{"adopt", true}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
    EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
    expect_official(folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".quenmar-descargas")));
    const fs::path quarantine = machine_path(answer["ok"]["quarantineDir"].get<std::string>());
    for (const auto& [path, content] : c.planted) EXPECT_EQ(read_file(quarantine / path), content) << path;
    EXPECT_EQ(read_file(quarantine / "samp.dll"), "MZ the player's own");
    // An object lying in the player's folder is not taken for one of ours.
    EXPECT_EQ(server->requests_to(object_path("samp.dll")).size(), 1u);
    EXPECT_EQ(driver.finish(), 0);
  }
}

// ---- what a cut-off run leaves behind ------------------------------------------------------

// A driver whose run is stopped dead at `step` (see the test hook of the package code): the
// command gets no answer and the launcher ends as a kill -9 would end it.
void run_until_killed(const TempHome& home, std::map<std::string, std::string> env, const std::string& step,
                      const std::string& command, const Json& args) {
  env["QUENMAR_TEST_PACKAGE_CRASH"] = step;
  Driver driver(home, env);
  std::optional<Json> answer;
  try {
    answer = driver.call(command, args);
  } catch (const std::runtime_error&) {
    // No answer: the process is gone.
  }
  EXPECT_FALSE(answer) << step << " was never reached: " << answer->dump();
  EXPECT_EQ(driver.finish(), 137) << step;
}

// Every file below the folder, by path relative to it, with its content.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) tree[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
  }
  return tree;
}

TEST_F(GamePackageInstallE2e, FolderInAFilesPlaceMovesAsideWholeAndTheFileIsPlaced) {
  serve_package();
  auto driver = configured_driver();
  fs::remove(game / "samp.exe");
  write_file(game / "samp.exe/inner/p.txt", "the player's note");
  Json before = status(*driver);
  EXPECT_EQ(before["missing"], 1);
  EXPECT_EQ(before["extras"], Json::array({"samp.exe"}));
  EXPECT_EQ(before["checkedFiles"], official_files().size() - 1);

  Json answer = driver->call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->stderr_text();
  EXPECT_EQ(answer["ok"]["quarantined"], Json::array({"samp.exe"}));
  EXPECT_EQ(answer["ok"]["restored"], Json::array({"samp.exe"}));
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  expect_official(game);
  const fs::path quarantine = machine_path(answer["ok"]["quarantineDir"].get<std::string>());
  EXPECT_EQ(read_file(quarantine / "samp.exe/inner/p.txt"), "the player's note");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GamePackageInstallE2e, InstallCutOffIsTakenUpInTheSameFolderWithTheObjectsItHas) {
  // Cut off with every object downloaded and nothing placed, then with two files placed.
  for (const std::string step : {"downloaded", "placed:2"}) {
    SCOPED_TRACE(step);
    serve_package();
    TempHome fresh;
    const fs::path target = fresh.root() / "Juegos" / "GTA";
    run_until_killed(fresh, env(), step, "install_game_package", {{"target", launcher_path(target)}});
    ASSERT_TRUE(fs::is_directory(target / ".quenmar-descargas"));

    Driver driver(fresh, env());
    Json answer = driver.call("install_game_package", {{"target", launcher_path(target)}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
    EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
    EXPECT_EQ(answer["ok"]["snapshot"]["installation"], launcher_path(fs::canonical(target)));
    expect_official(target);
    EXPECT_FALSE(fs::exists(target / "Quenmar"));
    EXPECT_FALSE(fs::exists(target / ".quenmar-descargas"));
    // Each object was fetched by the run that was cut off, and not again.
    for (const auto& [path, content] : official_files()) EXPECT_EQ(server->requests_to(object_path(path)).size(), 1u);
    EXPECT_EQ(driver.finish(), 0);
  }
}

// A repair cut off once every file was in place is finished by the next one without asking, and
// that one, with nothing left to download, still takes our download folder away.
TEST_F(GamePackageInstallE2e, RepairCutOffWithEverythingPlacedIsFinishedAndLeavesNoDownloadFolder) {
  serve_package();
  write_file(game / "data/maps.dat", "MAPS");
  configured_driver()->finish();
  run_until_killed(home, env(), "applied", "repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(fs::is_directory(game / ".quenmar-descargas"));
  expect_official(game);

  Driver driver(home, env());
  Json answer = driver.call("repair_game_package", {{"adopt", false}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["restored"], Json::array());
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / ".quenmar-descargas")));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GamePackageInstallE2e, CopiesCutOffLeaveNoPartUnderAPlayersNameAndNoFileOfOurs) {
  serve_package();
  write_file(game / "cleo/cheat.asi", "MZ cheat");
  configured_driver()->finish();
  const fs::path quarantines = home.local_dir() / "cuarentena";
  std::map<std::string, std::string> other_volume = env();
  other_volume["QUENMAR_TEST_OTHER_VOLUME"] = launcher_path(quarantines);

  // The quarantine lies on another volume and the copy of the player's file into it is cut off
  // half-way: the player's file is still in the game folder, and nothing in the quarantine
  // holds part of it under its name.
  run_until_killed(home, other_volume, "copy", "repair_game_package", {{"adopt", true}});
  EXPECT_EQ(read_file(game / "cleo/cheat.asi"), "MZ cheat");
  for (const auto& [path, content] : tree_of(quarantines)) {
    EXPECT_TRUE(path.starts_with(".copia-en-curso/")) << path;
  }
  // And what a placement's staging copy cut off half-way leaves (the loop below makes it so).
  fs::remove(game / "data/gta.dat");
  write_file(game / "data/gta.dat.qmtmp", "da");
  Driver driver(home, other_volume);
  Json snapshot = status(driver);
  EXPECT_EQ(snapshot["extras"], Json::array({"cleo/cheat.asi"})) << "our staging file is not the player's";

  Json answer = driver.call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["quarantined"], Json::array({"cleo/cheat.asi"}));
  expect_official(game);
  EXPECT_FALSE(fs::exists(game / "data/gta.dat.qmtmp"));
  EXPECT_FALSE(fs::exists(game / "cleo/cheat.asi"));
  std::map<std::string, std::string> kept = tree_of(quarantines);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.begin()->first.ends_with("/cleo/cheat.asi"));
  EXPECT_EQ(kept.begin()->second, "MZ cheat");
  EXPECT_EQ(driver.finish(), 0);
}

// A package of a few hundred files, some sharing their content, and a player's copy of it with
// files missing, changed and added, a folder where a file belongs and a staging file of ours.
struct DamagedTree {
  std::map<std::string, std::string> package;
  std::map<std::string, std::string> player;     // what the player's folder holds
  std::map<std::string, std::string> originals;  // the player's files no repair may lose

  DamagedTree() {
    package = {{"gta_sa.exe", "MZ game"}, {"samp.exe", "MZ client"}, {"samp.dll", "MZ library"}};
    package["models/big.img"] = package["models/big2.img"] = std::string(1 << 20, 'b');
    for (int i = 0; i < 300; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "data/d%d/f%03d.dat", i / 50, i);
      // Files 240 to 299 have the content of files 0 to 59.
      package[name] = "file " + std::to_string(i % 240) + std::string(static_cast<std::size_t>(i % 240) * 37, 'x');
    }
    player = package;
    for (auto it = player.begin(); it != player.end();) {
      const auto& [path, content] = *it;
      const int index = path.starts_with("data/") ? std::stoi(path.substr(path.size() - 7, 3)) : -1;
      if (path.starts_with("models/") || (index >= 0 && (index % 240) % 7 == 0)) {
        it = player.erase(it);
        continue;
      }
      if (index >= 0 && index % 23 == 5) {
        it->second = "the player's " + path;
        originals[path] = it->second;
      }
      ++it;
    }
    player.erase("data/d0/f003.dat");
    for (const std::string path : {"cleo/a.asi", "cleo/b.asi", "modloader/x/y.txt", "data/d0/f003.dat/inner/p.txt"}) {
      player[path] = "the player's " + path;
      originals[path] = player[path];
    }
    player["data/d1/f051.dat.qmtmp"] = "file 51";
  }
  void write_to(const fs::path& folder) const {
    fs::remove_all(folder);
    for (const auto& [path, content] : player) write_file(folder / path, content);
  }
};

// Kills the launcher at every step of a repair, restarts it and repairs again: the folder ends
// as the package byte for byte, every file of the player is in the quarantine whole, and no file
// of ours is left anywhere.
TEST_F(GamePackageInstallE2e, RepairKilledAtEveryStepEndsVerifiedWithNothingLostOrLeft) {
  const DamagedTree tree;
  serve_package({}, tree.package);
  // Moved aside: 3 extra files, the folder in a file's place and the changed files. Staged
  // copies: the uses of a shared object before its last.
  std::size_t aside = 4, missing = 0;
  for (const auto& [path, content] : tree.originals) aside += path.ends_with(".dat") && tree.package.contains(path);
  for (const auto& [path, content] : tree.package) missing += !tree.player.contains(path);
  const std::size_t placed = missing + aside - 4;
  std::set<std::string> contents;
  for (const auto& [path, content] : tree.package)
    if (!tree.player.contains(path) || tree.originals.contains(path)) contents.insert(content);
  const std::size_t objects = contents.size(), staged = placed - objects;
  ASSERT_GE(staged, 10u);
  auto at = [](const char* step, std::size_t n) { return std::string(step) + ":" + std::to_string(n); };
  struct Case {
    std::string step;
    bool other_volume = false;
  };
  std::vector<Case> cases;
  for (std::size_t n : {std::size_t{1}, aside / 2, aside}) cases.push_back({at("quarantine", n)});
  for (std::size_t n : {std::size_t{1}, objects / 2, objects}) cases.push_back({at("object", n)});
  cases.push_back({"downloaded"});
  for (std::size_t n : {std::size_t{1}, staged}) cases.push_back({at("staged", n)});
  for (std::size_t n : {std::size_t{1}, placed / 2, placed}) cases.push_back({at("placed", n)});
  cases.push_back({"applied"});
  for (std::size_t n : {std::size_t{1}, staged}) cases.push_back({at("copy", n)});
  // With the quarantine on another volume: copies of files and of the folder's file, cut off.
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, aside}) cases.push_back({at("copy", n), true});
  cases.push_back({at("quarantine", 2), true});

  const std::regex counter_suffix(R"(\.[0-9]+(/|$))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + (c.other_volume ? " (other volume)" : ""));
    TempHome run;
    const fs::path folder = run.root() / "GTA";
    tree.write_to(folder);
    std::map<std::string, std::string> environment = env();
    if (c.other_volume) environment["QUENMAR_TEST_OTHER_VOLUME"] = launcher_path(run.local_dir() / "cuarentena");
    {
      Driver driver(run, environment);
      ASSERT_TRUE(driver.call("set_installation", {{"path", launcher_path(folder)}}).contains("ok"));
      EXPECT_EQ(driver.finish(), 0);
    }
    run_until_killed(run, environment, c.step, "repair_game_package", {{"adopt", true}});

    Driver driver(run, environment);
    Json answer = driver.call("repair_game_package", {{"adopt", true}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
    EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
    EXPECT_EQ(driver.finish(), 0);

    EXPECT_TRUE(tree_of(folder) == tree.package) << "the folder is not the package byte for byte";
    std::set<std::string> kept;
    for (const auto& [path, content] : tree_of(run.local_dir() / "cuarentena")) {
      // <time stamp>/<the player's path>, a counter appended to a name taken by an earlier run.
      const std::string original = std::regex_replace(path.substr(path.find('/') + 1), counter_suffix, "$1");
      auto found = tree.originals.find(original);
      ASSERT_TRUE(found != tree.originals.end()) << "not a file of the player's: " << path;
      EXPECT_EQ(content, found->second) << "not whole: " << path;
      kept.insert(original);
    }
    EXPECT_EQ(kept.size(), tree.originals.size()) << "a file of the player's was lost";
  }
}

// ---- a repair that did not finish ---------------------------------------------------------

// The official folder with the player's own samp.dll and gta3.img. A repair moves both aside
// before it downloads the package's, so until it is finished the folder is no game folder.
const std::map<std::string, std::string> kPlayersCopies = {{"samp.dll", "MZ the player's library"},
                                                           {"models/gta3.img", "the player's archive"}};

void write_folder_with_players_copies(const fs::path& folder) {
  for (const auto& [name, content] : official_files()) write_file(folder / name, content);
  for (const auto& [name, content] : kPlayersCopies) write_file(folder / name, content);
}

// The objects complete in the download folder (named by their digest, no ".part").
std::set<std::string> complete_objects(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / ".quenmar-descargas", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 64) names.insert(name);
  }
  return names;
}

// The player's next start after a repair of `folder` that did not finish: the status shows the
// folder as the installation in `state`, the repair (with `adopt` as given) finishes it without
// fetching again an object the first run completed, and the player's copies are in the
// quarantine, each once and whole.
void expect_next_repair_finishes(const TempHome& home, const fs::path& folder,
                                 const std::map<std::string, std::string>& env, const peers::CommunityServer& server,
                                 const std::string& state, bool adopt) {
  std::map<std::string, std::size_t> requested;
  for (const std::string& digest : complete_objects(folder))
    requested[digest] = server.requests_to("/juego/objetos/" + digest).size();

  Driver driver(home, env);
  Json snapshot = driver.call("get_game_package", {{"full", false}});
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump() << driver.stderr_text();
  EXPECT_EQ(snapshot["ok"]["installation"], launcher_path(fs::canonical(folder))) << snapshot.dump();
  EXPECT_EQ(snapshot["ok"]["state"], state) << snapshot.dump();

  Json answer = driver.call("repair_game_package", {{"adopt", adopt}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  EXPECT_EQ(answer["ok"]["snapshot"]["installedByLauncher"], true);
  EXPECT_EQ(driver.finish(), 0);

  for (const auto& [path, content] : official_files()) EXPECT_EQ(read_file(folder / path), content) << path;
  // Only a run that placed files ends with the download folder removed.
  if (!answer["ok"]["restored"].empty()) {
    EXPECT_FALSE(fs::exists(folder / ".quenmar-descargas"));
  }
  for (const auto& [digest, count] : requested)
    EXPECT_EQ(server.requests_to("/juego/objetos/" + digest).size(), count) << "fetched again: " << digest;

  std::map<std::string, std::string> kept;
  for (const auto& [path, content] : tree_of(home.local_dir() / "cuarentena")) {
    // <time stamp>/<the player's path>
    EXPECT_TRUE(kept.emplace(path.substr(path.find('/') + 1), content).second) << "kept twice: " << path;
  }
  EXPECT_EQ(kept, kPlayersCopies);
}

// Killed at each step of the repair, the launcher starts again with the folder still the
// player's installation, and the next repair finishes it.
TEST_F(GamePackageInstallE2e, RepairOfTheGameProgramsKilledAtEachStepIsFinishedByTheNext) {
  serve_package();
  struct Case {
    std::string step;
    std::string state;  // the status at the next start
    bool other_volume = false;
  };
  const std::vector<Case> cases = {
      {"quarantine:1", "needsRepair"},
      {"quarantine:2", "needsRepair"},
      {"object:1", "needsRepair"},
      {"object:2", "needsRepair"},
      {"downloaded", "needsRepair"},
      {"placed:1", "needsRepair"},
      {"placed:2", "verified"},
      {"applied", "verified"},
      // The quarantine on another volume: the copy of the first, then of the second file, cut off.
      {"copy:1", "needsRepair", true},
      {"copy:2", "needsRepair", true},
  };
  bool adopt = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + (c.other_volume ? " (other volume)" : ""));
    TempHome run;
    const fs::path folder = run.root() / "GTA";
    write_folder_with_players_copies(folder);
    std::map<std::string, std::string> environment = env();
    if (c.other_volume) environment["QUENMAR_TEST_OTHER_VOLUME"] = launcher_path(run.local_dir() / "cuarentena");
    {
      Driver driver(run, environment);
      ASSERT_TRUE(driver.call("set_installation", {{"path", launcher_path(folder)}}).contains("ok"));
      EXPECT_EQ(driver.finish(), 0);
    }
    run_until_killed(run, environment, c.step, "repair_game_package", {{"adopt", true}});
    // The player's next repair comes from the page's adoption or from its own repair of a
    // folder of ours: both finish the run.
    adopt = !adopt;
    expect_next_repair_finishes(run, folder, environment, *server, c.state, adopt);
  }
}

// A repair whose download fails (the server answers 500 to every try) or is killed while a
// download stalls leaves the folder the player's installation, and the next repair finishes it;
// the stalled download is taken up where it stopped.
TEST_F(GamePackageInstallE2e, RepairOfTheGameProgramsCutOffInItsDownloadIsFinishedByTheNext) {
  const std::string archive = official_files().at("models/gta3.img");
  const std::size_t stall_at = 1 << 20;
  Json stalled = object_answer(archive);
  stalled["chunkSize"] = 65536;
  stalled["stallAfterBytes"] = stall_at;
  stalled["stallMs"] = 10000;
  const Json failing = {{"status", 500}};
  struct Case {
    const char* name;
    std::vector<Json> archive_answers;
  };
  const std::vector<Case> cases = {
      {"server error", {failing, failing, failing, object_answer(archive)}},
      {"killed while stalled", {stalled, object_answer(archive)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_package({{"models/gta3.img", c.archive_answers}});
    TempHome run;
    const fs::path folder = run.root() / "GTA";
    write_folder_with_players_copies(folder);
    {
      Driver driver(run, env());
      ASSERT_TRUE(driver.call("set_installation", {{"path", launcher_path(folder)}}).contains("ok"));
      EXPECT_EQ(driver.finish(), 0);
    }
    const fs::path partial = folder / ".quenmar-descargas" / (sha256_of(archive) + ".part");
    {
      Driver driver(run, env());
      if (c.archive_answers.size() > 2) {
        Json answer = driver.call("repair_game_package", {{"adopt", true}});
        EXPECT_EQ(answer["error"], "GAME_PACKAGE_DOWNLOAD_FAILED") << answer.dump();
        // Until the player's next start, too, the folder is the installation needing repair.
        Json snapshot = status(driver);
        EXPECT_EQ(snapshot["state"], "needsRepair");
        EXPECT_EQ(snapshot["missing"], 2);
        EXPECT_EQ(driver.finish(), 0);
      } else {
        driver.send_raw(Json{{"id", 900}, {"cmd", "repair_game_package"}, {"args", {{"adopt", true}}}}.dump());
        bool at_stall = false;
        for (auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
             !at_stall && std::chrono::steady_clock::now() < deadline;) {
          std::error_code ec;
          at_stall = fs::file_size(partial, ec) == stall_at && !ec;
          if (!at_stall) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(at_stall) << driver.stderr_text();
        ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
      }
    }
    ASSERT_FALSE(fs::exists(folder / "samp.dll")) << "the player's samp.dll was not moved aside";
    expect_next_repair_finishes(run, folder, env(), *server, "needsRepair", false);
    if (c.archive_answers.size() == 2) {
      Json requests = server->requests_to(object_path("models/gta3.img"));
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=" + std::to_string(stall_at) + "-");
    }
  }
}

// ---- our folders reached through links ----------------------------------------------------

// A link planted at each folder of ours that a repair uses. The quarantine may hold the player's
// only copies, so a link there refuses the repair; the work folders' links go and real folders
// take their place. Nothing the links lead to changes.
TEST_F(GamePackageInstallE2e, ALinkAtEachOfOurFoldersReachesNothingOutside) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  struct Case {
    const char* what;
    fs::path folder;
    bool repaired;
  };
  const Case cases[] = {
      {"cuarentena", home.local_dir() / "cuarentena", false},
      {".quenmar-descargas", game / ".quenmar-descargas", true},
      {"verificacion", home.local_dir() / "verificacion", true},
  };
  serve_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, content] : official_files()) write_file(game / path, content);
    write_file(game / "data/maps.dat", "MAPS");
    write_file(game / "cleo/cheat.asi", "MZ cheat");
    const fs::path elsewhere = home.root() / "carpeta-del-jugador";
    fs::remove_all(elsewhere);
    write_file(elsewhere / "data/maps.dat", "del jugador");
    write_file(elsewhere / "notas.txt", "del jugador");
    const std::string outside = tree_digest(elsewhere);
    const fs::path& folder = c.folder;
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(elsewhere, folder);

    auto driver = configured_driver();
    Json answer = driver->call("repair_game_package", {{"adopt", true}});
    if (c.repaired) {
      ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->stderr_text();
      EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
      expect_official(game);
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder)));
    } else {
      EXPECT_EQ(answer["error"], "GAME_PACKAGE_WRITE_FAILED:cuarentena") << answer.dump();
      EXPECT_EQ(read_file(game / "data/maps.dat"), "MAPS");
      EXPECT_EQ(read_file(game / "cleo/cheat.asi"), "MZ cheat");
    }
    EXPECT_EQ(tree_digest(elsewhere), outside);
    EXPECT_EQ(driver->finish(), 0);
    fs::remove_all(folder);
  }
}

// An object left in the download folder that is a link to a file of the right content elsewhere
// is never placed as the game's file: it goes, the object is fetched, and a real file is placed.
TEST_F(GamePackageInstallE2e, AnObjectThatIsALinkIsNeverPlaced) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  serve_package();
  write_file(game / "samp.dll", "MZ librarx");
  const fs::path elsewhere = home.root() / "fuera/samp.dll";
  write_file(elsewhere, official_files().at("samp.dll"));
  fs::create_directories(game / ".quenmar-descargas");
  fs::create_symlink(elsewhere, game / ".quenmar-descargas" / sha256_of(official_files().at("samp.dll")));
  auto driver = configured_driver();

  Json answer = driver->call("repair_game_package", {{"adopt", true}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver->stderr_text();
  EXPECT_EQ(answer["ok"]["snapshot"]["state"], "verified");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "samp.dll")));
  expect_official(game);
  EXPECT_EQ(read_file(elsewhere), official_files().at("samp.dll"));
  EXPECT_EQ(status(*driver)["state"], "verified");
  EXPECT_EQ(driver->finish(), 0);
}

// Another program swaps the quarantine, the download folder and the verification folder for links
// to its own folder thousands of times while the folder is repaired again and again: whatever
// each answer, nothing of its changes.
TEST_F(GamePackageInstallE2e, FoldersSwappedForLinksWhileRepairsRunReachNothingOutside) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  serve_package();
  const fs::path elsewhere = home.root() / "carpeta-del-jugador";
  write_file(elsewhere / "data/maps.dat", "del jugador");
  write_file(elsewhere / ".tmpAB12CD", "del jugador");
  const std::string outside = tree_digest(elsewhere);
  const fs::path folders[] = {home.local_dir() / "cuarentena", game / ".quenmar-descargas",
                              home.local_dir() / "verificacion"};
  for (const fs::path& folder : folders) fs::create_directories(folder);
  auto driver = configured_driver();

  constexpr int kRounds = 8;
  int ok = 0, runs = 0;
  std::uint64_t swaps = 0;
  {
    std::vector<std::unique_ptr<fixtures::FolderSwapper>> swappers;
    for (const fs::path& folder : folders)
      swappers.push_back(std::make_unique<fixtures::FolderSwapper>(folder, elsewhere, 1'000'000));
    for (auto& swapper : swappers) ASSERT_TRUE(swapper->wait_for_swaps(1, std::chrono::seconds(30)));
    fixtures::run_while_swapping(
        {swappers[0].get(), swappers[1].get(), swappers[2].get()}, kRounds, 50 * kRounds, 1000, [&](int round) {
          ++runs;
          write_file(game / "data/maps.dat", "MAPS " + std::to_string(round));
          write_file(game / ("cleo/cheat" + std::to_string(round) + ".asi"), "MZ cheat");
          // A download folder for the swapper to find again.
          fs::create_directories(game / ".quenmar-descargas");
          Json answer = driver->call("repair_game_package", {{"adopt", true}}, std::chrono::seconds(120));
          ok += answer.contains("ok");
        });
    for (auto& swapper : swappers) {
      swapper->stop();
      swaps += swapper->swaps();
    }
  }
  std::printf("runs %d (%d answered ok), swaps %llu\n", runs, ok, static_cast<unsigned long long>(swaps));
  // A thousand swaps are asked for; a loaded machine may give the swapping threads fewer turns
  // within the rounds allowed, but the race must have been run.
  EXPECT_GE(swaps, 100u);
  EXPECT_EQ(tree_digest(elsewhere), outside);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace quenmar::e2e
