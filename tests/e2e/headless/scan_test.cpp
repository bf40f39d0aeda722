// The game-folder scan driven black-box: the headless launcher, the stand-in community server
// publishing signed manifests, and a small game folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "community_server/harness.hpp"
#include "driver.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;

std::string rfc3339(std::time_t at) { return e2e::rfc3339(std::chrono::system_clock::from_time_t(at)); }

// The game folder: the three files the launcher requires and a few data files.
const std::map<std::string, std::string> kGameFiles = {
    {"gta_sa.exe", "MZ game"}, {"samp.exe", "MZ client"},      {"samp.dll", "MZ library"},    {"data/maps.dat", "maps"},
    {"data/cars.dat", "cars"}, {"models/gta3.img", "archive"}, {"readme.txt", "not scanned"},
};
const std::string kBlockedDigest = sha256_of("a known cheat");

// A manifest of `version` that requires every game file with the digest of `expected`
// (normally the files as they are), and blocks one digest.
Json manifest(std::uint64_t version, std::map<std::string, std::string> expected = kGameFiles) {
  Json rules = Json::array();
  for (const auto& [name, content] : expected) {
    if (name == "readme.txt") continue;
    std::string id = "official." + name;
    std::replace(id.begin(), id.end(), '/', '.');
    rules.push_back({{"id", id}, {"action", "REQUIRE"}, {"sha256", sha256_of(content)}, {"expectedPath", name}});
  }
  rules.push_back({{"id", "cheat.known"}, {"action", "BLOCK"}, {"sha256", kBlockedDigest}});
  std::time_t now = std::time(nullptr);
  return {{"schemaVersion", 1},
          {"manifestVersion", version},
          {"issuedAt", rfc3339(now - 60)},
          {"validUntil", rfc3339(now + 86400)},
          {"minimumLauncherVersion", "1.0.0"},
          {"scan",
           {{"roots", {"."}},
            {"extensions", {"exe", "dll", "asi", "dat", "img"}},
            {"maxFileBytes", 1048576},
            {"hashConcurrency", 4},
            {"alwaysRehash", {"gta_sa.exe", "samp.exe", "samp.dll"}},
            {"offlineGraceSeconds", 0}}},
          {"policy", {{"rules", rules}}}};
}

// The signed envelope of a document, made with the test manifest key.
Json signed_envelope(const Json& document) { return Json::parse(sign_with_test_key(document, "manifest")); }

class ScanE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    game = home.root() / "GTA San Andreas";
    for (const auto& [name, content] : kGameFiles) write_file(game / name, content);
    fs::create_directories(home.data_dir());
    write_file(home.data_dir() / "settings.json", Json{{"installation", launcher_path(game)}}.dump());
  }

  // Serves the given manifests one per request, the last one again and again.
  void publish(const std::vector<Json>& manifests) {
    Json responses = Json::array();
    for (const auto& m : manifests) responses.push_back({{"bodyJson", signed_envelope(m)}});
    Json script = {{"routes", {{{"method", "GET"}, {"path", "/api/security/manifest"}, {"responses", responses}}}}};
    auto started = peers::CommunityServer::start(script);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  std::map<std::string, std::string> env() const { return {{"QUENMAR_TEST_SERVER", server->url()}}; }

  static std::vector<Json> progress(const Driver& driver) {
    std::vector<Json> payloads;
    for (const auto& event : driver.events()) {
      if (event["event"] == "scan-progress") payloads.push_back(event["payload"]);
    }
    return payloads;
  }

  // The log lines of the launcher's runs in this home.
  std::vector<Json> log_lines() const {
    std::vector<Json> lines;
    for (const auto& entry : fs::recursive_directory_iterator(home.local_dir())) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    }
    return lines;
  }

  TempHome home;
  fs::path game;
  std::unique_ptr<peers::CommunityServer> server;
};

TEST_F(ScanE2e, ACleanFolderPassesWithProgressPerFile) {
  publish({manifest(1)});
  Driver driver(home, env());
  Json answer = driver.call("start_scan");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& security = answer["ok"]["security"];
  EXPECT_EQ(security["state"], "verified");
  EXPECT_EQ(security["manifestVersion"], 1);
  EXPECT_TRUE(security["detection"].is_null());
  EXPECT_TRUE(security["lastScan"].is_string());
  EXPECT_EQ(driver.call("get_launcher_snapshot")["ok"]["security"], security);

  auto events = progress(driver);
  ASSERT_EQ(events.size(), 6u);  // every scanned file once; readme.txt is not scanned
  std::set<std::string> items;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["stage"], "game-files");
    EXPECT_EQ(events[i]["checked"], i + 1);
    EXPECT_EQ(events[i]["total"], 6);
    EXPECT_EQ(events[i]["percent"], (i + 1) * 100 / 6);
    items.insert(events[i]["currentItem"].get<std::string>());
  }
  EXPECT_EQ(events.back()["percent"], 100);
  EXPECT_EQ(items, (std::set<std::string>{"data/cars.dat", "data/maps.dat", "gta_sa.exe", "models/gta3.img", "samp.dll",
                                          "samp.exe"}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ScanE2e, AChangedFileIsAnIntegrityFinding) {
  publish({manifest(1)});
  Driver driver(home, env());
  ASSERT_EQ(driver.call("start_scan")["ok"]["security"]["state"], "verified");
  write_file(game / "samp.dll", "MZ patched library");
  Json answer = driver.call("start_scan");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& security = answer["ok"]["security"];
  EXPECT_EQ(security["state"], "failed");
  EXPECT_EQ(security["detection"]["category"], "FILE_INTEGRITY");
  EXPECT_EQ(security["detection"]["message"],
            "Hay un archivo que no es parte del GTA oficial de Quenmar. Usa «Verificar mi GTA» para repararlo.");
  EXPECT_TRUE(
      std::regex_match(security["detection"]["detectionId"].get<std::string>(), std::regex("[0-9A-Z]{4}-[0-9A-Z]{4}")));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ScanE2e, AFileAnotherProgramHoldsIsNamedInTheFinding) {
  fs::path held = game / "data" / "cars.dat";
  // Under Wine a Windows program holds the file open sharing nothing, as a virus scanner does.
  // On Linux root reads through any permission, so the file is held with a write lease this
  // test keeps, which makes every other open answer "in use" until the kernel's break time
  // (45 s by default) has passed. The lease's break signal is ignored.
  std::optional<HeldFile> holder;
  int fd = -1;
  if (under_wine()) {
    holder.emplace(held);
  } else {
    int break_seconds = 0;
    std::ifstream("/proc/sys/fs/lease-break-time") >> break_seconds;
    if (break_seconds < 15) GTEST_SKIP() << "the lease would break before the scan gives up on the file";
    ::signal(SIGIO, SIG_IGN);
    fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      ::close(fd);
      GTEST_SKIP() << "this file system has no leases";
    }
  }
  publish({manifest(1)});

  Driver driver(home, env());
  Json answer = driver.call("start_scan");
  holder.reset();
  if (fd >= 0) ::close(fd);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& security = answer["ok"]["security"];
  EXPECT_EQ(security["state"], "failed");
  EXPECT_EQ(security["detection"]["category"], "FILE_INACCESSIBLE");
  EXPECT_EQ(security["detection"]["message"],
            "Tu antivirus u otro programa no deja leer data/cars.dat. Agrega la carpeta del juego como excepción en "
            "tu antivirus y vuelve a verificar.");
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ScanE2e, AWarmCacheRehashesOnlyTheAlwaysRehashedFiles) {
  publish({manifest(1)});
  {
    Driver first(home, env());
    ASSERT_EQ(first.call("start_scan")["ok"]["security"]["state"], "verified");
    ASSERT_EQ(first.finish(), 0);
  }
  // Make the stored digests of two unchanged files lie. A file that is hashed again shows its
  // true digest and passes; one taken from the cache shows the lie, which the manifest blocks.
  fs::path cache_file = home.data_dir() / "scan-cache.json";
  std::string cache = read_file(cache_file);
  for (const char* name : {"data/maps.dat", "gta_sa.exe"}) {
    std::string real = "\"sha256\":\"" + sha256_of(kGameFiles.at(name)) + "\"";
    auto at = cache.find(real);
    ASSERT_NE(at, std::string::npos) << name;
    cache.replace(at, real.size(), "\"sha256\":\"" + kBlockedDigest + "\"");
  }
  write_file(cache_file, cache);

  Driver second(home, env());
  Json answer = second.call("start_scan");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["security"]["state"], "failed");
  EXPECT_EQ(progress(second).size(), 6u);
  ASSERT_EQ(second.finish(), 0);

  std::vector<std::string> refused;
  for (const auto& line : log_lines()) {
    if (line["fields"]["message"] != "game file did not pass the security policy") continue;
    refused.push_back(line["fields"]["path"].get<std::string>());
    EXPECT_EQ(line["fields"]["status"], "Blocked");
    EXPECT_EQ(line["fields"]["sha256"], kBlockedDigest.substr(0, 16));
  }
  EXPECT_EQ(refused, std::vector<std::string>{"data/maps.dat"});
}

// A second scan in the same run takes the unchanged files from what the first one learnt, and
// says and stores exactly what the first one did (the cache file differs in its entries' time).
TEST_F(ScanE2e, ASecondScanInOneRunMatchesTheFirst) {
  publish({manifest(1)});
  Driver driver(home, env());
  const fs::path cache_file = home.data_dir() / "scan-cache.json";
  auto without_times = [](std::string text) {
    return std::regex_replace(text, std::regex("\"lastVerifiedUnixMs\":[0-9]+"), "\"lastVerifiedUnixMs\":0");
  };
  Json first = driver.call("start_scan");
  ASSERT_EQ(first["ok"]["security"]["state"], "verified") << first.dump();
  const std::string first_cache = without_times(read_file(cache_file));
  Json second = driver.call("start_scan");
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  first["ok"]["security"].erase("lastScan");
  second["ok"]["security"].erase("lastScan");
  EXPECT_EQ(second["ok"], first["ok"]);
  EXPECT_EQ(without_times(read_file(cache_file)), first_cache);

  auto events = progress(driver);
  ASSERT_EQ(events.size(), 12u);
  std::multiset<std::string> items;
  for (std::size_t i = 6; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["checked"], i - 5);
    EXPECT_EQ(events[i]["percent"], (i - 5) * 100 / 6);
    items.insert(events[i]["currentItem"].get<std::string>());
  }
  EXPECT_EQ(items, (std::multiset<std::string>{"data/cars.dat", "data/maps.dat", "gta_sa.exe", "models/gta3.img",
                                               "samp.dll", "samp.exe"}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ScanE2e, ANewerManifestAfterAFailedScanGivesExactlyOneRescan) {
  // Version 1 expects other content in maps.dat; version 2, published while the first scan
  // runs, expects yet another; version 3 would pass but is never fetched.
  auto expecting = [](std::string maps) {
    auto files = kGameFiles;
    files["data/maps.dat"] = std::move(maps);
    return files;
  };
  publish({manifest(1, expecting("maps v1")), manifest(2, expecting("maps v2")), manifest(3)});
  Driver driver(home, env());
  Json answer = driver.call("start_scan");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["security"]["state"], "failed");
  EXPECT_EQ(answer["ok"]["security"]["manifestVersion"], 2);
  EXPECT_EQ(server->requests_to("/api/security/manifest").size(), 2u);

  auto events = progress(driver);
  ASSERT_EQ(events.size(), 12u) << "two scans of six files";
  EXPECT_EQ(events[5]["percent"], 100);
  EXPECT_EQ(events[6]["checked"], 1);
  EXPECT_EQ(driver.finish(), 0);

  int rescans = 0;
  for (const auto& line : log_lines()) {
    if (line["fields"]["message"] == "a newer security manifest is available; scanning again") {
      ++rescans;
      EXPECT_EQ(line["fields"]["scanned_with"], 1);
    }
  }
  EXPECT_EQ(rescans, 1);
}

// The game loads a file through a link, and misses a file that is not there: a scan must judge
// what the game would load and fail when a required file is absent or not a file.
TEST_F(ScanE2e, LinksAreJudgedByTheirTargetAndMissingRequiredFilesFail) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links and FIFOs of Linux: Wine shows a link as its target and has no FIFOs");
  publish({manifest(1)});
  const fs::path outside = home.root() / "outside";
  write_file(outside / "cheat.bin", "a known cheat");
  write_file(outside / "maps.copy", "maps");
  fs::create_directories(outside / "folder");
  fs::create_directories(game / "cleo");

  struct Case {
    const char* label;
    std::function<void()> change;
    std::string state;
    std::optional<std::string> category;
  };
  auto replace = [&](const char* name, const std::function<void(const fs::path&)>& with) {
    return [this, name, with] {
      fs::remove(game / name);
      with(game / name);
    };
  };
  const std::vector<Case> cases = {
      {"a link to a blocked file", [&] { fs::create_symlink(outside / "cheat.bin", game / "cleo/cheat.asi"); },
       "failed", "FILE_INTEGRITY"},
      {"a required file through a link to the right content",
       replace("data/maps.dat", [&](const fs::path& at) { fs::create_symlink(outside / "maps.copy", at); }), "verified",
       std::nullopt},
      {"a dangling link", [&] { fs::create_symlink(outside / "gone.bin", game / "cleo/ghost.asi"); }, "failed",
       "FILE_INACCESSIBLE"},
      {"a link to a folder", [&] { fs::create_symlink(outside / "folder", game / "cleo/folder.asi"); }, "failed",
       "FILE_INACCESSIBLE"},
      {"a required file missing", [&] { fs::remove(game / "data/cars.dat"); }, "failed", "FILE_INTEGRITY"},
      {"a FIFO in a required file's place",
       replace("data/cars.dat", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }), "failed",
       "FILE_INTEGRITY"},
      {"a required file as a link to a device",
       replace("data/cars.dat", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }), "failed",
       "FILE_INTEGRITY"},
  };
  for (const auto& c : cases) {
    c.change();
    Driver driver(home, env());
    Json answer = driver.call("start_scan");
    ASSERT_TRUE(answer.contains("ok")) << c.label << ": " << answer.dump();
    const Json& security = answer["ok"]["security"];
    EXPECT_EQ(security["state"], c.state) << c.label << ": " << security.dump();
    if (c.category) {
      EXPECT_EQ(security["detection"]["category"], *c.category) << c.label << ": " << security.dump();
    } else {
      EXPECT_TRUE(security["detection"].is_null()) << c.label << ": " << security.dump();
    }
    EXPECT_EQ(driver.finish(), 0) << c.label;
    // Back to the clean folder for the next case.
    fs::remove_all(game / "cleo");
    fs::create_directories(game / "cleo");
    for (const auto& [name, content] : kGameFiles) {
      fs::remove(game / name);
      write_file(game / name, content);
    }
  }
}

}  // namespace
}  // namespace quenmar::e2e
