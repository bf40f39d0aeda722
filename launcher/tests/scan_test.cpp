/*
 * Runs the installation scan on a small made-up game folder and checks what it leaves in the
 * application state, the cache file, the log and the events. The ScanCommand tests share a fixture
 * whose folder passes, then spoil files, locks, the manifest or the cache path. A scan takes its
 * folder and rules from AppState and, if it gets through, updates the cache, the detection records
 * and the status snapshot, so the tests look at which of these changed. The ScanFindings tests
 * call the helpers for records, messages, codes and times directly.
 */
#include "quenmar/launcher/security/scan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/security/manifest_refresh.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::game_security {
namespace {

namespace fs = std::filesystem;
using security::FileScanResult;
using security::ScanFileStatus;
using testing::FakeApp;
using testing::TempDir;

// Dereferences the result unchecked, so the text must be a path that normalize_game_path accepts.
security::GameRelativePath path(std::string_view text) { return *security::normalize_game_path(text); }

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

// The limits here decide the numbers in the tests: a file over 1024 bytes is too large, and the
// four extensions cover all the files the tests put in the game folder.
security::SecurityManifest manifest(std::uint64_t version) {
  security::SecurityManifest m;
  m.schema_version = 1;
  m.manifest_version = version;
  m.scan.roots = {"."};
  m.scan.extensions = {"exe", "dll", "asi", "dat"};
  m.scan.max_file_bytes = 1024;
  m.scan.hash_concurrency = 2;
  m.scan.always_rehash = {"gta_sa.exe", "samp.exe", "SAMP.DLL"};
  // The official files by digest; everything else the default policy decides.
  for (const char* name : {"gta_sa.exe", "samp.exe", "samp.dll"}) {
    security::FileRule rule;
    rule.id = std::string("official.") + name;
    rule.action = security::RuleAction::Require;
    // The digest is taken over "MZ " plus the file name, the same bytes SetUp writes. Change one
    // without the other and the untouched folder no longer passes.
    rule.sha256 = security::sha256_hex(std::string("MZ ") + name);
    rule.expected_path = path(name);
    m.policy.rules.push_back(rule);
  }
  return m;
}

// Each test gets its own folder and AppState, but the environment variable, the time of the last
// manifest refresh and the logger outlive a test, so TearDown has to put them back.
class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A refresh can only fail here: nothing listens on port 1.
    quenmar::launcher::testing::set_environment("QUENMAR_TEST_SERVER", "https://127.0.0.1:1");
    // With a refresh recorded as just done, none is due during a test. Tests that want one to run
    // clear this time first.
    set_last_manifest_refresh_for_testing(std::chrono::steady_clock::now());
    for (const char* name : {"gta_sa.exe", "samp.exe", "samp.dll"}) write_file(game / name, std::string("MZ ") + name);
    write_file(game / "data/maps.dat", "maps");
    state->scan_cache_path = dir.path() / "roaming/scan-cache.json";
    (*state->settings.write())->installation = game;
    **state->manifest.write() = manifest(5);
  }
  void TearDown() override {
    quenmar::launcher::testing::set_environment("QUENMAR_TEST_SERVER", std::nullopt);
    set_last_manifest_refresh_for_testing(std::nullopt);
    logging::reset_for_tests();
  }

  // Returns a copy, so the snapshot lock is held only for the call and a test can scan again while
  // keeping an earlier status.
  state::SecurityStatus security() { return (*state->snapshot.read())->security; }

  // Comes first because game and app are both initialised from its path.
  TempDir dir;
  fs::path game = dir.path() / "game";
  FakeApp app{dir.path()};
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
};

// The folder holds four files, the three official ones and data/maps.dat. That gives four cache
// entries, and the four progress events that a later test uses as the mark of a single scan.
TEST_F(ScanCommand, ACleanFolderIsVerified) {
  auto outcome = scan_installation(app, *state);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->passed);
  EXPECT_EQ(outcome->manifest_version, 5u);
  EXPECT_EQ(outcome->snapshot.security.state, "verified");
  EXPECT_EQ(outcome->snapshot.security.manifest_version, 5u);
  EXPECT_FALSE(outcome->snapshot.security.detection.has_value());
  ASSERT_TRUE(outcome->snapshot.security.last_scan.has_value());
  // The fraction of a second is either absent or has 3, 6 or 9 digits, as format_scan_time writes
  // it.
  EXPECT_TRUE(std::regex_match(*outcome->snapshot.security.last_scan,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z)")));
  EXPECT_TRUE((*state->detections.lock())->empty());
  EXPECT_EQ((*state->scan_cache.lock())->entries().size(), 4u);
  // The cache is also saved: loading the file must give back exactly what is in memory.
  EXPECT_EQ(*security::ScanCache::load(state->scan_cache_path), **state->scan_cache.lock());
  auto events = app.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().first, "scan-progress");
  EXPECT_EQ(events.back().second["percent"], 100);
}

// Twelve files fail: one altered, one of 2048 bytes against the limit of 1024, and ten plug-ins
// that no rule names. All of them become records, while the player is shown a single finding.
TEST_F(ScanCommand, FailingFilesBecomeRecordsAndOneFinding) {
  write_file(game / "gta_sa.exe", "MZ altered");         // Blocked by its rule
  write_file(game / "big.dat", std::string(2048, 'x'));  // TooLarge
  for (int i = 0; i < 10; ++i) write_file(game / ("mods/m" + std::to_string(i) + ".asi"), "unknown plug-in");
  const quenmar::launcher::testing::TempDir log_scratch;
  const fs::path log_dir = log_scratch.path();
  FakeApp log_app{log_dir};
  auto logging_record = logging::init_logging(log_app);
  ASSERT_TRUE(logging_record);

  auto outcome = scan_installation(app, *state);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->passed);
  EXPECT_EQ(security().state, "failed");

  // A copy, because the second scan below replaces the stored records and the old ids are still
  // needed for comparison.
  auto records = **state->detections.lock();
  ASSERT_EQ(records.size(), 12u);  // in path order: big.dat, gta_sa.exe, the ten plug-ins
  const auto& too_large = records[0];
  EXPECT_EQ(too_large.path, path("big.dat"));
  EXPECT_EQ(too_large.category, state::DetectionCategory::RequiredEvidenceUnavailable);
  EXPECT_FALSE(too_large.sha256.has_value());
  EXPECT_FALSE(too_large.rule_id.has_value());
  EXPECT_EQ(too_large.safe_summary, "Game file exceeded the signed scan limit.");
  const auto& blocked = records[1];
  EXPECT_EQ(blocked.category, state::DetectionCategory::BlockedHash);
  EXPECT_EQ(blocked.severity, state::DetectionSeverity::Critical);
  EXPECT_EQ(blocked.source, state::DetectionSource::PreLaunchScan);
  EXPECT_EQ(blocked.sha256, security::sha256_hex("MZ altered"));
  EXPECT_EQ(blocked.rule_id, "official.gta_sa.exe");
  EXPECT_EQ(blocked.safe_summary, "Game file did not satisfy the signed security policy.");
  for (const auto& record : records) EXPECT_TRUE(api::validate_report_fields(record));

  auto finding = security().detection;
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->category, "FILE_INTEGRITY");
  EXPECT_EQ(finding->message,
            "Hay un archivo que no es parte del GTA oficial de Quenmar. Usa «Verificar mi GTA» para repararlo.");
  // No file is unreadable here, so the finding takes its code from the first record in path order,
  // which is big.dat.
  EXPECT_EQ(finding->detection_id, detection_code(records[0]));

  // The same folder scanned again: new record ids, the same code for the player.
  auto again = scan_installation(app, *state);
  ASSERT_TRUE(again);
  // The record id is made anew by each scan, whereas the code shown to the player depends on the
  // finding itself and so can be quoted across scans.
  EXPECT_NE((*state->detections.lock())->front().detection_id, records[0].detection_id);
  EXPECT_EQ(security().detection->detection_id, finding->detection_id);

  // The log is ended before its files are read and counted.
  logging_record->guard.reset();
  int warnings = 0;
  for (const auto& entry : fs::recursive_directory_iterator(log_dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("game file did not pass the security policy") == std::string::npos) continue;
      ++warnings;
      if (line.find("gta_sa.exe") != std::string::npos) {
        EXPECT_NE(line.find(R"("status":"Blocked")"), std::string::npos) << line;
        // The log carries at least the first 16 hex digits of the digest, which is all that is
        // looked for.
        EXPECT_NE(line.find(security::sha256_hex("MZ altered").substr(0, 16)), std::string::npos) << line;
      }
    }
  }
  // Each scan has twelve failing files but logs ten of them, so two scans give 20 lines rather
  // than 24.
  EXPECT_EQ(warnings, 20) << "ten per scan";
  fs::remove_all(log_dir);
}

// Each row breaks one thing in a state that would otherwise pass, and names the code that must
// come back. The scan must stop there, without reporting a new status.
TEST_F(ScanCommand, ErrorsStopTheScanWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(state::AppState&, const fs::path&)> arrange;
    std::string code;
  };
  const Case cases[] = {
      {"settings lock", [](state::AppState& s, const fs::path&) { s.settings.poison(); }, "SETTINGS_LOCK_FAILED"},
      {"no folder", [](state::AppState& s, const fs::path&) { (*s.settings.write())->installation.reset(); },
       "GAME_INSTALLATION_INVALID"},
      {"manifest lock", [](state::AppState& s, const fs::path&) { s.manifest.poison(); }, "MANIFEST_LOCK_FAILED"},
      {"no manifest", [](state::AppState& s, const fs::path&) { s.manifest.write().value()->reset(); },
       "MANIFEST_UNAVAILABLE"},
      {"cache lock", [](state::AppState& s, const fs::path&) { s.scan_cache.poison(); }, "SCAN_CACHE_LOCK_FAILED"},
      {"unsafe rehash path",
       [](state::AppState& s, const fs::path&) { (**s.manifest.write())->scan.always_rehash.push_back("/gta_sa.exe"); },
       "SCAN_CONFIGURATION_INVALID"},
      {"folder gone", [](state::AppState& s, const fs::path& g) { (*s.settings.write())->installation = g / "nope"; },
       "SCAN_FAILED"},
      {"escaping root",
       [](state::AppState& s, const fs::path&) { (**s.manifest.write())->scan.roots.push_back("../.."); },
       "SCAN_FAILED"},
      {"detections lock", [](state::AppState& s, const fs::path&) { s.detections.poison(); }, "DETECTION_LOCK_FAILED"},
      {"snapshot lock", [](state::AppState& s, const fs::path&) { s.snapshot.poison(); }, "SNAPSHOT_LOCK_FAILED"},
  };
  for (const auto& c : cases) {
    // A new state for each row, since a poisoned lock or an emptied manifest would otherwise carry
    // over into the next one.
    auto fresh = std::make_shared<state::AppState>();
    // A folder per row, so that a cache file found there can only come from that row's scan.
    fresh->scan_cache_path = dir.path() / c.name / "scan-cache.json";
    (*fresh->settings.write())->installation = game;
    **fresh->manifest.write() = manifest(5);
    c.arrange(*fresh, game);
    auto outcome = scan_installation(app, *fresh);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.code) << c.name;
    // The detections and snapshot locks are needed only after the files are scanned and the cache
    // is saved. Those two rows therefore leave a cache file, and the earlier failures must not.
    bool reached_the_files = c.code == "DETECTION_LOCK_FAILED" || c.code == "SNAPSHOT_LOCK_FAILED";
    EXPECT_EQ(fs::exists(fresh->scan_cache_path), reached_the_files) << c.name;
    // A poisoned snapshot cannot be read, so its row skips this check.
    if (!fresh->snapshot.is_poisoned()) {
      EXPECT_EQ((*fresh->snapshot.read())->security.state, "unknown") << c.name;
    }
  }
}

TEST_F(ScanCommand, AnUnwritableCacheFileFailsTheScanButKeepsTheEntries) {
  // A regular file takes the place of the parent folder, so the cache file cannot be created
  // beneath it.
  write_file(dir.path() / "blocker", "a file where the folder should be");
  state->scan_cache_path = dir.path() / "blocker/scan-cache.json";
  auto outcome = scan_installation(app, *state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "SCAN_CACHE_WRITE_FAILED");
  // The four entries were stored in memory despite the failed write, but the scan still counts as
  // failed and the status is not updated.
  EXPECT_EQ((*state->scan_cache.lock())->entries().size(), 4u);
  EXPECT_EQ(security().state, "unknown");
}

TEST_F(ScanCommand, AScanThatFailsLeavesTheCacheAsItWas) {
  ASSERT_TRUE(scan_installation(app, *state));
  // A copy taken from a successful scan. Starting from a filled cache matters: with an empty one,
  // a failed scan that cleared the entries would go unnoticed.
  const security::ScanCache before = **state->scan_cache.lock();
  ASSERT_EQ(before.entries().size(), 4u);
  (**state->manifest.write())->scan.roots.push_back("../..");  // the walk refuses it
  auto outcome = scan_installation(app, *state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "SCAN_FAILED");
  EXPECT_EQ(**state->scan_cache.lock(), before);
}

// The altered file makes the first scan fail, the case in which a newer manifest could change the
// verdict. As none can be fetched, the failed outcome is still a valid answer and not an error.
TEST_F(ScanCommand, StartScanKeepsTheFirstOutcomeWhenNoNewerManifestCanBeHad) {
  write_file(game / "gta_sa.exe", "MZ altered");
  auto answer = start_scan(app, *state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["security"]["state"], "failed");
  EXPECT_EQ((*answer)["security"]["manifestVersion"], 5);
  EXPECT_EQ((*answer)["security"]["detection"]["category"], "FILE_INTEGRITY");
  // Four files give four events per scan, so a second pass over the folder would show up as eight.
  EXPECT_EQ(app.events().size(), 4u) << "one scan";
}

TEST_F(ScanCommand, StartScanWithoutAnyManifestFails) {
  state->manifest.write().value()->reset();
  set_last_manifest_refresh_for_testing(std::nullopt);  // due: the refresh runs and fails
  auto answer = start_scan(app, *state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "MANIFEST_UNAVAILABLE");
}

// A reset clears the verdict, the scan time, the finding and the cache in memory and on disk. It
// keeps the manifest version and the detection records; the clean scan left no records, so the one
// added by hand makes the size 1.
TEST_F(ScanCommand, ResetEmptiesTheCacheAndForgetsTheLastScan) {
  ASSERT_TRUE(scan_installation(app, *state));
  (*state->detections.lock())->push_back(state::DetectionRecord{});
  auto snapshot = reset_scan_cache_body(*state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->security.state, "unknown");
  EXPECT_EQ(snapshot->security.manifest_version, 5u);
  EXPECT_FALSE(snapshot->security.last_scan.has_value());
  EXPECT_FALSE(snapshot->security.detection.has_value());
  EXPECT_TRUE((*state->scan_cache.lock())->empty());
  EXPECT_TRUE(security::ScanCache::load(state->scan_cache_path)->empty());
  EXPECT_EQ((*state->detections.lock())->size(), 1u) << "the records stay for the launch";

  // A cache file that cannot be written changes nothing at all.
  ASSERT_TRUE(scan_installation(app, *state));
  write_file(dir.path() / "blocker", "x");
  state->scan_cache_path = dir.path() / "blocker/scan-cache.json";
  auto refused = reset_scan_cache_body(*state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SCAN_CACHE_RESET_FAILED");
  // The refused reset must leave both the verdict of the scan just made and its cache entries, so
  // the file has to be written before either is cleared.
  EXPECT_EQ(security().state, "verified");
  EXPECT_FALSE((*state->scan_cache.lock())->empty());
}

TEST(ScanFindings, TheFindingNamesTheFirstUnreadableFileWhateverComesFirst) {
  // Builds a result without digest or rule. Despite its name it is also used for the Verified
  // entry, which must not become a record.
  auto failed = [](const char* file, ScanFileStatus status) {
    return FileScanResult{path(file), status, std::nullopt, std::nullopt, std::nullopt};
  };
  std::vector<FileScanResult> results = {
      failed("a.dll", ScanFileStatus::Blocked), failed("b.dat", ScanFileStatus::Verified),
      failed("c.dat", ScanFileStatus::ChangedDuringScan), failed("d.asi", ScanFileStatus::Inaccessible),
      failed("e.asi", ScanFileStatus::Inaccessible)};
  // Dropping the Verified b.dat shifts the positions: records 0 to 3 are a.dll, c.dat, d.asi and
  // e.asi, while d.asi is results[3].
  auto records = collect_detections(results);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].safe_summary, "Game file could not be inspected.");
  EXPECT_EQ(records[1].safe_summary, "Game file changed during inspection.");
  // The unreadable file wins over the blocked a.dll, although that is the first record. Its name
  // appears in the message because the player has to act on that file.
  auto finding = detection_for_file(&records[0], &results[3]);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->category, "FILE_INACCESSIBLE");
  EXPECT_EQ(finding->message,
            "Tu antivirus u otro programa no deja leer d.asi. Agrega la carpeta del juego como excepción en tu "
            "antivirus y vuelve a verificar.");
  EXPECT_FALSE(detection_for_file(nullptr, nullptr).has_value());

  std::vector<FileScanResult> forty;
  for (int i = 0; i < 40; ++i)
    forty.push_back(failed(("f" + std::to_string(100 + i) + ".dat").c_str(), ScanFileStatus::TooLarge));
  auto capped = collect_detections(forty);
  // Records stop at 32, keeping the first ones in order: of f100.dat to f139.dat, the last one
  // kept is f131.dat.
  ASSERT_EQ(capped.size(), 32u);
  EXPECT_EQ(capped.back().path, path("f131.dat"));
  std::set<std::string> ids;
  for (const auto& r : capped) ids.insert(r.detection_id.to_string());
  // A set drops duplicates, so 32 entries mean that all record ids differ.
  EXPECT_EQ(ids.size(), 32u);
}

TEST(ScanFindings, TheCodeIsShortReadableAndFollowsTheFinding) {
  state::DetectionRecord a;
  a.detection_id = api::new_random_uuid();
  a.category = state::DetectionCategory::BlockedHash;
  a.path = path("gta_sa.exe");
  a.sha256 = std::string(64, 'a');
  state::DetectionRecord same = a;
  same.detection_id = api::new_random_uuid();
  state::DetectionRecord other_file = a;
  other_file.path = path("samp.exe");
  state::DetectionRecord other_digest = a;
  other_digest.sha256 = std::string(64, 'b');

  std::string code = detection_code(a);
  // Two groups of four, from digits and capitals without I, L, O and U, which are easily misread
  // or misheard.
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}"))) << code;
  // Only the id differs between the two records, so it must play no part in the code. Path and
  // digest must, as the next two checks show.
  EXPECT_EQ(detection_code(same), code);
  EXPECT_NE(detection_code(other_file), code);
  EXPECT_NE(detection_code(other_digest), code);
}

TEST(ScanFindings, ScanTimesAreRfc3339InUtc) {
  using namespace std::chrono;
  const sys_days day = sys_days{days{20437}};  // 2025-12-15
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120 ms gives ".120"
  // and 1 µs gives ".000001". The nanosecond row compiles only where system_clock ticks that
  // finely, as the conversion to its time_point is implicit.
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {day + hours{10} + minutes{4} + seconds{5}, "2025-12-15T10:04:05Z"},
      {day + milliseconds{120}, "2025-12-15T00:00:00.120Z"},
      {day + microseconds{1}, "2025-12-15T00:00:00.000001Z"},
      {day + nanoseconds{7}, "2025-12-15T00:00:00.000000007Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
  };
  for (auto [time, text] : cases) EXPECT_EQ(format_scan_time(time), text);
}

}  // namespace
}  // namespace quenmar::launcher::game_security
