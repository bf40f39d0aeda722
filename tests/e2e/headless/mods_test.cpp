// get_mods, install_mod and uninstall_mod driven black-box: the stand-in community server serves
// the test catalogue's objects below /mods/objetos/, a fixture folder is the game folder, and
// QUENMAR_TEST_FILES_IN_USE names the files another program holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "community_server/harness.hpp"
#include "driver.hpp"
#include "game_standin/standin.hpp"
#include "quenmar/testing/folder_swap.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::CommunityServer;

const fs::path kObjects = fs::path(QUENMAR_SOURCE_DIR) / "tests/peers/mods/objetos";
const Json kDigests = Json::parse(read_file(fs::path(QUENMAR_SOURCE_DIR) / "tests/peers/mods/digests.json"));

class ModsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = home_.root() / "GTA San Andreas";
    write_small_game_folder(game_);
    write_file(in_use_list(), "");
  }

  void serve(Json objects_answer = Json::object(), Json before = Json::array()) {
    Json route = {{"pathPrefix", "/mods/objetos/"}, {"directory", kObjects.string()}};
    if (!objects_answer.empty()) route["response"] = objects_answer;
    before.push_back(route);
    auto started = CommunityServer::start(Json{{"routes", before}});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  std::unique_ptr<Driver> start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env{{"QUENMAR_TEST_SERVER", server_->url()},
                                           {"QUENMAR_TEST_FILES_IN_USE", launcher_path(in_use_list())}};
    for (auto& [k, v] : extra) env[k] = v;
    auto driver = std::make_unique<Driver>(home_, env);
    Json set = driver->call("set_installation", {{"path", launcher_path(game_)}});
    EXPECT_TRUE(set.contains("ok")) << set.dump();
    return driver;
  }

  fs::path in_use_list() const { return home_.root() / "en-uso.txt"; }
  fs::path state_file() const { return home_.data_dir() / "mods-instalados.json"; }
  fs::path backups() const { return home_.data_dir() / "mods-respaldos"; }
  fs::path downloads() const { return home_.local_dir() / "mods-descargas"; }
  Json state() const { return Json::parse(read_file(state_file())); }
  Json folder_mods() const { return state()["installations"][folder_key(game_)]; }

  std::vector<std::string> object_requests() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      const std::string path = r["path"];
      if (path.starts_with("/mods/")) out.push_back(path.substr(std::string("/mods/objetos/").size()));
    }
    return out;
  }

  static const Json* view(const Json& snapshot, const std::string& id) {
    for (const Json& mod : snapshot["mods"])
      if (mod["id"] == id) return &mod;
    return nullptr;
  }

  TempHome home_;
  fs::path game_;
  std::unique_ptr<CommunityServer> server_;
};

TEST_F(ModsE2e, InstallThenUninstallGivesTheFolderBackByteForByte) {
  serve();
  auto driver = start();
  const std::string before = tree_digest(game_);

  Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << driver->stderr_text();
  const Json* graficos = view(installed["ok"], "graficos");
  ASSERT_NE(graficos, nullptr);
  EXPECT_EQ((*graficos)["state"], "installed");
  EXPECT_EQ((*graficos)["installedVariant"], "alta");
  EXPECT_EQ(read_file(game_ / "models/fronten1.txd"), read_file(kObjects / kDigests["fronten1"].get<std::string>()));
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu original del juego");
  EXPECT_EQ(folder_mods()["graficos"]["createdDirs"], Json({"graficos"}));
  EXPECT_FALSE(fs::exists(downloads()));
  // One request per object; progress from 0 to the total.
  const auto requests = object_requests();
  EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), 3u);
  EXPECT_EQ(requests.size(), 3u);
  std::vector<Json> progress;
  for (const Json& e : driver->events())
    if (e["event"] == "mods-progress") progress.push_back(e["payload"]);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["receivedBytes"], 0);
  EXPECT_EQ(progress.front()["modName"], "Gráficos de prueba");
  EXPECT_EQ(progress.back()["receivedBytes"], 2048 + 24 + 384);
  EXPECT_EQ(progress.back()["totalBytes"], 2048 + 24 + 384);
  // The folder is no longer taken as verified.
  EXPECT_EQ(driver->call("get_launcher_snapshot")["ok"]["security"]["state"], "unknown");

  // The player edits the settings file, then removes the mod.
  write_file(game_ / "graficos/ajustes.ini", "[graficos]\ncalidad=mia\n");
  Json removed = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_EQ(removed["ok"]["modified"], Json({"graficos/ajustes.ini"}));
  EXPECT_EQ(removed["ok"]["restored"], Json({"models/fronten1.txd"}));
  EXPECT_EQ(removed["ok"]["missing"], Json::array());
  EXPECT_EQ(removed["ok"]["restoreFailed"], Json::array());
  EXPECT_EQ((*view(removed["ok"]["snapshot"], "graficos"))["state"], "notInstalled");
  EXPECT_EQ(tree_digest(game_), before);
  EXPECT_EQ(folder_mods(), Json::object());
  EXPECT_FALSE(fs::exists(backups() / "graficos"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, ADownloadsFolderThatIsALinkIsNeitherWrittenThroughNorEmptied) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  serve();
  auto driver = start();
  const fs::path elsewhere = home_.root() / "carpeta-del-jugador";
  write_file(elsewhere / "objetos/notas.txt", "del jugador");
  fs::create_directories(downloads().parent_path());
  fs::create_directory_symlink(elsewhere, downloads());
  const std::string before = tree_digest(elsewhere);

  Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << driver->stderr_text();
  EXPECT_EQ(read_file(game_ / "models/fronten1.txd"), read_file(kObjects / kDigests["fronten1"].get<std::string>()));
  EXPECT_EQ(tree_digest(elsewhere), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(downloads())));
  EXPECT_EQ(driver->finish(), 0);
}

// The game's own file spelled in upper case, as some copies of the game have it: the catalogue's
// models/fronten1.txd names it on Windows, and the file comes back under its own name.
TEST_F(ModsE2e, AFileSpelledInOtherCaseComesBackUnderItsOwnName) {
  if (!under_wine()) GTEST_SKIP() << "names here differ by their letter case: MODELS/FRONTEN1.TXD is another file";
  fs::rename(game_ / "models/fronten1.txd", game_ / "models/FRONTEN1.TXD");
  fs::rename(game_ / "models", game_ / "MODELS");
  serve();
  auto driver = start();
  const std::string before = tree_digest(game_);

  Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << driver->stderr_text();
  EXPECT_EQ(read_file(game_ / "MODELS/FRONTEN1.TXD"), read_file(kObjects / kDigests["fronten1"].get<std::string>()));
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu original del juego");

  Json removed = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_EQ(removed["ok"]["restored"], Json({"models/fronten1.txd"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game_ / "MODELS")) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"FRONTEN1.TXD", "gta3.img"}));
  EXPECT_EQ(read_file(game_ / "MODELS/FRONTEN1.TXD"), "menu original del juego");
  EXPECT_EQ(tree_digest(game_), before);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, TheCountAtAStallReachesThePageThoughNoStepIsReached) {
  // Only the largest object (2,048 bytes) comes in pieces, and it stalls after 1,000; the two
  // small ones come whole, so however late their downloads start the count rests at the stall's
  // total. The stall is long beside the 100 ms in which the count is told, so that a launcher
  // slowed down by a loaded machine still tells it before the next bytes come.
  const std::string largest = "/mods/objetos/" + kDigests["graficos.asi"].get<std::string>();
  serve(Json::object(),
        Json::array({Json{{"path", largest},
                          {"pathPrefix", "/mods/objetos/"},
                          {"directory", kObjects.string()},
                          {"response", {{"chunkSize", 16}, {"stallAfterBytes", 1000}, {"stallMs", 10000}}}}}));
  auto driver = start();
  Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  std::vector<std::uint64_t> received;
  for (const Json& e : driver->events())
    if (e["event"] == "mods-progress") received.push_back(e["payload"]["receivedBytes"]);
  // Far below a 256 KiB step: the count the download stalls at is told all the same.
  EXPECT_NE(std::find(received.begin(), received.end(), 1000u + 24 + 384), received.end()) << Json(received).dump();
  EXPECT_EQ(received.back(), 2048u + 24 + 384);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, UninstallWithAFileHeldInUseStopsKeepsTheBackupAndARetryFinishes) {
  serve();
  auto driver = start();
  const std::string before = tree_digest(game_);
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "baja"}}).contains("ok"));

  write_file(in_use_list(), launcher_path(game_ / "models/fronten1.txd") + "\n");
  Json stopped = driver->call("uninstall_mod", {{"modId", "graficos"}});
  EXPECT_EQ(stopped["error"], "MODS_FILE_IN_USE:models/fronten1.txd");
  // The files before it are gone and forgotten; the held one and its backup stay.
  EXPECT_FALSE(fs::exists(game_ / "graficos.asi"));
  EXPECT_FALSE(fs::exists(game_ / "graficos/ajustes.ini"));
  ASSERT_EQ(folder_mods()["graficos"]["files"].size(), 1u);
  EXPECT_EQ(folder_mods()["graficos"]["files"][0]["path"], "models/fronten1.txd");
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu original del juego");

  // The other program lets go; the second removal carries on from there.
  write_file(in_use_list(), "");
  Json finished = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(finished.contains("ok")) << finished.dump();
  EXPECT_EQ(finished["ok"]["restored"], Json({"models/fronten1.txd"}));
  EXPECT_EQ(tree_digest(game_), before);
  EXPECT_FALSE(fs::exists(backups() / "graficos"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, UninstallOverAFileAnotherProgramHoldsAnswersInUseAndARetryFinishes) {
  if (auto why = no_share_modes()) GTEST_SKIP() << *why;
  serve();
  auto driver = start();
  const std::string before = tree_digest(game_);
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "baja"}}).contains("ok"));
  const std::string installed = read_file(game_ / "models/fronten1.txd");

  HeldFile held(game_ / "models/fronten1.txd");
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "graficos"}})["error"], "MODS_FILE_IN_USE:models/fronten1.txd");
  EXPECT_EQ(folder_mods()["graficos"]["files"].size(), 1u);
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu original del juego");

  held.release();
  EXPECT_EQ(read_file(game_ / "models/fronten1.txd"), installed) << "the held file was changed";
  Json finished = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(finished.contains("ok")) << finished.dump();
  EXPECT_EQ(finished["ok"]["restored"], Json({"models/fronten1.txd"}));
  EXPECT_EQ(read_file(game_ / "models/fronten1.txd"), "menu original del juego");
  EXPECT_EQ(tree_digest(game_), before);
  EXPECT_EQ(folder_mods(), Json::object());
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, ABackupThatCannotBePutBackIsKept) {
  serve();
  auto driver = start();
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}}).contains("ok"));
  write_file(backups() / "graficos/models/fronten1.txd", "copia alterada");
  Json removed = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(removed.contains("ok")) << removed.dump();
  EXPECT_EQ(removed["ok"]["restoreFailed"], Json({"models/fronten1.txd"}));
  EXPECT_FALSE(fs::exists(backups() / "graficos"));
  EXPECT_EQ(read_file(backups() / "graficos.sin-restaurar-1/models/fronten1.txd"), "copia alterada");
  // A new install of the mod backs the file up afresh and leaves the kept copy alone.
  write_file(game_ / "models/fronten1.txd", "menu nuevo del jugador");
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}}).contains("ok"));
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu nuevo del jugador");
  EXPECT_EQ(read_file(backups() / "graficos.sin-restaurar-1/models/fronten1.txd"), "copia alterada");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, StateFileThatCannotBeWrittenKeepsEveryBackupForTheRetry) {
  serve();
  auto driver = start();
  const std::string before = tree_digest(game_);
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}}).contains("ok"));

  write_file(in_use_list(), launcher_path(state_file()) + "\n");
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "graficos"}})["error"], "MODS_WRITE_FAILED:mods-instalados.json");
  EXPECT_EQ(read_file(backups() / "graficos/models/fronten1.txd"), "menu original del juego");
  EXPECT_TRUE(folder_mods().contains("graficos"));

  // The retry finds the restored original as a changed mod file, and puts it back again.
  write_file(in_use_list(), "");
  Json finished = driver->call("uninstall_mod", {{"modId", "graficos"}});
  ASSERT_TRUE(finished.contains("ok")) << finished.dump();
  EXPECT_EQ(tree_digest(game_), before);
  EXPECT_EQ(read_file(game_ / "models/fronten1.txd"), "menu original del juego");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, AnInvalidStateFileIsKeptAsideOnceAndTheNextChangeReplacesIt) {
  serve();
  auto driver = start();
  ASSERT_TRUE(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}}).contains("ok"));
  const std::string good = read_file(state_file());
  const fs::path copy = state_file().string() + ".invalid";
  for (const std::string& invalid : {std::string("{}"), std::string(), good + " x"}) {
    SCOPED_TRACE(invalid);
    write_file(state_file(), invalid);
    EXPECT_EQ((*view(driver->call("get_mods")["ok"], "parche-a"))["state"], "notInstalled");
    Json installed = driver->call("install_mod", {{"modId", "colores"}, {"variantId", "unica"}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ((*view(installed["ok"], "colores"))["state"], "installed");
    EXPECT_EQ(folder_mods().size(), 1u);
    ASSERT_TRUE(driver->call("uninstall_mod", {{"modId", "colores"}}).contains("ok"));
    EXPECT_EQ(folder_mods(), Json::object());
    // The first unusable version is the one kept.
    EXPECT_EQ(read_file(copy), "{}");
  }
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, AStateFileThatCannotBeReadRefusesTheChangesAndIsLeftAsItIs) {
  serve();
  fs::create_directories(state_file() / "dentro");
  auto driver = start();
  const std::string game_before = tree_digest(game_);
  EXPECT_EQ((*view(driver->call("get_mods")["ok"], "parche-a"))["state"], "notInstalled");
  EXPECT_EQ(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}})["error"],
            "MODS_WRITE_FAILED:mods-instalados.json");
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "parche-a"}})["error"], "MODS_WRITE_FAILED:mods-instalados.json");
  EXPECT_TRUE(fs::is_directory(state_file() / "dentro"));
  EXPECT_FALSE(fs::exists(fs::path(state_file().string() + ".invalid")));
  EXPECT_EQ(tree_digest(game_), game_before);

  // Once the player moves it away, mods work again.
  fs::remove_all(state_file());
  EXPECT_TRUE(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}}).contains("ok"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, RecordsNamingPathsOutsideTheGameFolderAreRefused) {
  serve();
  const fs::path outside = home_.root() / "outside";
  write_file(outside / "victim.txt", "del jugador");
  write_file(game_ / "inside.asi", "x");
  const std::string x = sha256_of("x");
  auto record = [&](const std::string& path, Json dirs) {
    return Json{{"variant", "unica"},
                {"files", {{{"path", path}, {"sha256", x}, {"owned", true}, {"backupSha256", nullptr}}}},
                {"createdDirs", dirs},
                {"installedAt", "2026-01-01T00:00:00Z"}};
  };
  Json mods = {{"../outside", record("inside.asi", Json::array())},
               {"carpetas", record("inside.asi", {"../outside"})},
               {"trampa", record("../outside/victim.txt", Json::array())}};
  write_file(state_file(), Json{{"installations", {{folder_key(game_), mods}}}}.dump(2));
  auto driver = start();
  const std::string outside_before = tree_digest(home_.root() / "outside");
  const std::string game_before = tree_digest(game_);
  for (const std::string id : {"../outside", "trampa", "carpetas"}) {
    EXPECT_EQ(driver->call("uninstall_mod", {{"modId", id}})["error"], "MODS_WRITE_FAILED:mods-instalados.json") << id;
  }
  EXPECT_EQ(tree_digest(outside), outside_before);
  EXPECT_EQ(tree_digest(game_), game_before);
  EXPECT_EQ(folder_mods(), mods);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, ThePackageCheckRemovesRetiredMods) {
  serve();
  write_file(game_ / "viejo.asi", read_file(kObjects / kDigests["viejo.asi"].get<std::string>()));
  Json mods = {
      {"viejo",
       {{"variant", "unica"},
        {"files",
         {{{"path", "viejo.asi"}, {"sha256", kDigests["viejo.asi"]}, {"owned", true}, {"backupSha256", nullptr}}}},
        {"createdDirs", Json::array()},
        {"installedAt", "2026-01-01T00:00:00Z"}}}};
  write_file(state_file(), Json{{"installations", {{folder_key(game_), mods}}}}.dump(2));
  auto driver = start();
  EXPECT_TRUE((*view(driver->call("get_mods")["ok"], "viejo"))["retired"]);
  driver->call("get_game_package", {{"full", false}});
  EXPECT_FALSE(fs::exists(game_ / "viejo.asi"));
  EXPECT_EQ(folder_mods(), Json::object());
  EXPECT_EQ(view(driver->call("get_mods")["ok"], "viejo"), nullptr);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, InstallIsRefusedWhileTheGameRuns) {
  serve();
  standin::write_program(game_ / "gta_sa.exe", "quenmar-standin-gta");
  auto driver = start();
  const int game = standin::start_game(game_);
  // The stand-in needs a moment to show as the game; a loaded machine can make it long.
  EXPECT_TRUE(eventually([&] { return driver->call("get_mods")["ok"]["gameRunning"].get<bool>(); }));
  EXPECT_EQ(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}})["error"], "MODS_GAME_RUNNING");
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "parche-a"}})["error"], "MODS_GAME_RUNNING");
  EXPECT_TRUE(driver->call("get_mods")["ok"]["gameRunning"]);
  EXPECT_TRUE(standin::kill(game));
  EXPECT_TRUE(object_requests().empty());
  EXPECT_FALSE(fs::exists(game_ / "parche-a.asi"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, InstallIsRefusedWhileAnotherGameFolderWriterRuns) {
  // Slow objects keep the first install downloading; a slow manifest keeps a repair running.
  serve({{"delayMs", 1500}}, {{{"path", "/juego/juego.json"}, {"response", {{"status", 404}, {"delayMs", 2500}}}}});
  auto driver = start();
  driver->send_raw(
      Json{{"id", 900}, {"cmd", "install_mod"}, {"args", {{"modId", "texturas"}, {"variantId", "unica"}}}}.dump());
  bool downloading = false;
  while (!downloading) {
    auto line = driver->next_line();
    ASSERT_TRUE(line) << driver->stderr_text();
    ASSERT_FALSE(line->contains("id")) << line->dump();
    downloading = (*line)["event"] == "mods-progress";
  }
  EXPECT_EQ(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}})["error"], "MODS_BUSY");
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "texturas"}})["error"], "MODS_BUSY");
  EXPECT_EQ(driver->call("repair_game_package", {{"adopt", true}})["error"], "GAME_PACKAGE_BUSY");
  std::optional<Json> first;
  while (!first) {
    auto line = driver->next_line();
    ASSERT_TRUE(line) << driver->stderr_text();
    if (line->contains("id") && (*line)["id"] == 900) first = *line;
  }
  ASSERT_TRUE(first->contains("ok")) << first->dump();

  // A package repair holds the flag while it fetches its manifest.
  driver->send_raw(Json{{"id", 901}, {"cmd", "repair_game_package"}, {"args", {{"adopt", true}}}}.dump());
  ASSERT_TRUE(eventually([&] { return !server_->requests_to("/juego/juego.json").empty(); }));
  EXPECT_EQ(driver->call("install_mod", {{"modId", "parche-a"}, {"variantId", "unica"}})["error"], "MODS_BUSY");
  EXPECT_FALSE(fs::exists(game_ / "parche-a.asi"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(ModsE2e, DownloadsRunAtMostEightAtOnceOncePerDigestAndNeverForStoredObjects) {
  serve({{"delayMs", 400}});
  // A file of the mod is already in the folder with other content: the install fails after
  // the download, and the objects stay in the store.
  write_file(game_ / "modloader/texturas/t05.txd", "textura del jugador");
  auto driver = start();
  EXPECT_EQ(driver->call("install_mod", {{"modId", "texturas"}, {"variantId", "unica"}})["error"],
            "MODS_FILE_EXISTS:modloader/texturas/t05.txd");
  const auto requests = server_->requests();
  EXPECT_EQ(requests.size(), 10u);
  std::set<std::string> digests;
  std::uint64_t most = 0;
  for (const auto& r : requests) {
    digests.insert(r["path"].get<std::string>());
    most = std::max(most, r["inFlight"].get<std::uint64_t>());
  }
  EXPECT_EQ(digests.size(), 10u);
  EXPECT_LE(most, 8u);
  EXPECT_GE(most, 2u);
  EXPECT_TRUE(fs::exists(downloads() / "objetos" / kDigests["textura-01"].get<std::string>()));

  // A stored object of the right size but other content is fetched again; the rest are not.
  const fs::path damaged = downloads() / "objetos" / kDigests["textura-02"].get<std::string>();
  std::string bytes = read_file(damaged);
  bytes[0] = bytes[0] == 'x' ? 'y' : 'x';
  write_file(damaged, bytes);
  fs::remove(game_ / "modloader/texturas/t05.txd");
  ASSERT_TRUE(server_->replace_script(
      Json{{"routes", {{{"pathPrefix", "/mods/objetos/"}, {"directory", kObjects.string()}}}}}));
  Json installed = driver->call("install_mod", {{"modId", "texturas"}, {"variantId", "unica"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  EXPECT_EQ(object_requests(), std::vector<std::string>{kDigests["textura-02"].get<std::string>()});
  EXPECT_EQ((*view(installed["ok"], "texturas"))["state"], "installed");
  EXPECT_EQ(driver->finish(), 0);
}

// A link planted at the backups folder: the backups it leads to may be the player's only copy,
// so every mods change is refused with the folder's name and nothing there or in the game changes.
TEST_F(ModsE2e, ABackupsFolderThatIsALinkRefusesTheChangeAndReachesNothing) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  serve();
  auto driver = start();
  const fs::path elsewhere = home_.root() / "carpeta-del-jugador";
  write_file(elsewhere / "graficos/models/fronten1.txd", "del jugador");
  fs::create_directories(backups().parent_path());
  fs::create_directory_symlink(elsewhere, backups());
  const std::string outside = tree_digest(elsewhere);
  const std::string game = tree_digest(game_);

  Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
  EXPECT_EQ(installed["error"], "MODS_WRITE_FAILED:mods-respaldos") << installed.dump();
  EXPECT_EQ(tree_digest(game_), game);
  EXPECT_EQ(driver->call("uninstall_mod", {{"modId", "graficos"}})["error"], "MODS_WRITE_FAILED:mods-respaldos");
  EXPECT_EQ(tree_digest(elsewhere), outside);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(backups())));
  EXPECT_EQ(driver->finish(), 0);
}

// A journal left by a killed install names the folder whose files it undoes: one that names any
// folder but the configured installation is set aside before any file is touched, at start-up
// and at get_mods alike.
std::string launcher_relative(const fs::path& relative) {
  std::string text = relative.generic_string();
  if (under_wine()) std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TEST_F(ModsE2e, AJournalNamingAnotherFolderTouchesNothingThere) {
  const fs::path victim = home_.root() / "victim";
  const std::string bytes = "archivo de otro";
  struct Case {
    const char* what;
    std::string game_dir;
  };
  const Case cases[] = {
      {"another absolute folder", launcher_path(victim)},
      // From the working folder the launcher shares with this test.
      {"a relative folder", launcher_relative(fs::relative(victim))},
      {"a way out of the game folder", launcher_path(game_) + (under_wine() ? "\\..\\victim" : "/../victim")},
  };
  serve();
  start()->finish();  // the installation is configured before the journal is found
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(victim / "nota.txt", bytes);
    const Json record = {
        {"variant", "alta"},
        {"files", {{{"path", "nota.txt"}, {"sha256", sha256_of(bytes)}, {"owned", true}, {"backupSha256", nullptr}}}},
        {"createdDirs", Json::array()},
        {"installedAt", "2026-12-16T04:40:22Z"}};
    const Json journal = {{"operation", "install"}, {"gameDir", c.game_dir}, {"modId", "graficos"}, {"record", record}};
    write_file(home_.data_dir() / "mods-en-curso.json", journal.dump(2));
    {
      auto driver = start();
      Json mods = driver->call("get_mods");
      EXPECT_TRUE(mods.contains("ok")) << mods.dump();
      EXPECT_EQ(driver->finish(), 0);
    }
    EXPECT_EQ(read_file(victim / "nota.txt"), bytes);
    EXPECT_FALSE(fs::exists(home_.data_dir() / "mods-en-curso.json"));
    EXPECT_TRUE(fs::exists(home_.data_dir() / "mods-en-curso.json.invalid"));
  }
}

// Another program swaps the backups and downloads folders for links to its own folder thousands
// of times while mods are installed and removed: whatever each answer, nothing of its changes.
TEST_F(ModsE2e, FoldersSwappedForLinksWhileModsComeAndGoReachNothingOutside) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  serve();
  auto driver = start();
  const fs::path elsewhere = home_.root() / "carpeta-del-jugador";
  write_file(elsewhere / "graficos/models/fronten1.txd", "del jugador");
  write_file(elsewhere / "objetos/notas.txt", "del jugador");
  write_file(elsewhere / ".tmpAB12CD", "del jugador");
  const std::string outside = tree_digest(elsewhere);
  fs::create_directories(backups());
  fs::create_directories(downloads());

  constexpr int kRounds = 12;
  int ok = 0, runs = 0;
  std::uint64_t swaps = 0;
  {
    fixtures::FolderSwapper backups_swapper(backups(), elsewhere, 1'000'000);
    fixtures::FolderSwapper downloads_swapper(downloads(), elsewhere, 1'000'000);
    ASSERT_TRUE(backups_swapper.wait_for_swaps(1, std::chrono::seconds(30)));
    ASSERT_TRUE(downloads_swapper.wait_for_swaps(1, std::chrono::seconds(30)));
    fixtures::run_while_swapping({&backups_swapper, &downloads_swapper}, kRounds, 50 * kRounds, 1000, [&](int) {
      ++runs;
      Json installed = driver->call("install_mod", {{"modId", "graficos"}, {"variantId", "alta"}});
      Json removed = driver->call("uninstall_mod", {{"modId", "graficos"}});
      ok += installed.contains("ok") + removed.contains("ok");
    });
    backups_swapper.stop();
    downloads_swapper.stop();
    swaps = backups_swapper.swaps() + downloads_swapper.swaps();
  }
  std::printf("runs %d (%d answered ok), swaps %llu\n", 2 * runs, ok, static_cast<unsigned long long>(swaps));
  // A thousand swaps are asked for; a loaded machine may give the swapping threads fewer turns
  // within the rounds allowed, but the race must have been run.
  EXPECT_GE(swaps, 100u);
  EXPECT_EQ(tree_digest(elsewhere), outside);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace quenmar::e2e
