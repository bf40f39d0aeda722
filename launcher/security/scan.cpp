#include "quenmar/launcher/security/scan.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <date/date.h>
#include <fmt/format.h>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/security/manifest_refresh.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::launcher::game_security {

namespace fs = std::filesystem;
using security::FileScanResult;
using security::ScanFileStatus;

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";

// Held for the whole of one scan: two scans of the same folder would only race each other to
// the cache file and the snapshot.
std::mutex scan_mutex;
// Which files the scans of this run found to be no program, so that a later scan of the same
// unchanged files need not open them again.
security::ScanMemory scan_memory;

std::string_view safe_summary(ScanFileStatus status) {
  switch (status) {
    case ScanFileStatus::Blocked: return "Game file did not satisfy the signed security policy.";
    case ScanFileStatus::Inaccessible: return "Game file could not be inspected.";
    case ScanFileStatus::ChangedDuringScan: return "Game file changed during inspection.";
    case ScanFileStatus::TooLarge: return "Game file exceeded the signed scan limit.";
    case ScanFileStatus::Verified: break;
  }
  return "Game file could not be inspected.";
}

commands::CommandResult snapshot_answer(const state::LauncherSnapshot& snapshot) {
  auto json = state::launcher_snapshot_to_json(snapshot);
  if (!json) return std::unexpected(json.error());
  return std::move(*json);
}

struct ScanJob {
  std::expected<std::vector<FileScanResult>, security::ScanError> results;
};

// A scan's memory, once freed, goes back to the system: the allocator would keep it for the
// process, and each later scan would spread over fresh pages of it.
void give_memory_back() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Every scan starts worker threads of its own, and glibc gives new threads new heaps (up to
// eight per core): what a scan leaves in each of them kept pages of that heap, and a launcher
// doing one warm scan after another grew by scan. Two heaps serve the scans' threads and the
// rest of the launcher; set before the first scan's threads start. A scan's large blocks (its
// per-file lists, a megabyte and more at a few thousand files) are mapped on their own and go
// back to the system when freed: glibc would otherwise raise that bound to the largest block
// freed so far and put later ones on a heap, where what stays allocated above them keeps them.
void limit_heaps() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  });
#endif
}

// Lets the blocking pool free what is left, so that whoever waits need not wait for that; freed
// here when the pool takes no more work.
void free_on_pool(shell::AppHandle& app, std::shared_ptr<void> leftovers) {
  try {
    app.spawn_blocking([leftovers = std::move(leftovers)]() mutable {
      leftovers.reset();
      give_memory_back();
    });
  } catch (...) {
    // The task, and with it what it held, is gone: freed here.
  }
}

}  // namespace

std::expected<security::ScanConfig, std::string> scan_config_from_manifest(const fs::path& game_folder,
                                                                           const security::ManifestScanConfig& scan,
                                                                           std::uint64_t manifest_version) {
  security::ScanConfig config;
  config.game_folder = game_folder;
  config.roots = scan.roots;
  config.extensions = std::set<std::string>(scan.extensions.begin(), scan.extensions.end());
  config.max_file_bytes = scan.max_file_bytes;
  config.hash_concurrency = scan.hash_concurrency;
  for (const auto& text : scan.always_rehash) {
    auto path = security::normalize_game_path(text);
    if (!path) return std::unexpected(std::string("SCAN_CONFIGURATION_INVALID"));
    config.always_rehash.push_back(std::move(*path));
  }
  config.manifest_version = manifest_version;
  return config;
}

state::DetectionRecord detection_from_finding(const FileScanResult& result) {
  state::DetectionRecord record;
  record.detection_id = api::new_random_uuid();
  bool blocked = result.status == ScanFileStatus::Blocked;
  record.category =
      blocked ? state::DetectionCategory::BlockedHash : state::DetectionCategory::RequiredEvidenceUnavailable;
  record.severity = state::DetectionSeverity::Critical;
  record.source = state::DetectionSource::PreLaunchScan;
  record.path = result.path;
  if (blocked && result.facts) record.sha256 = result.facts->sha256;
  if (blocked && result.verdict) record.rule_id = result.verdict->rule_id;
  record.safe_summary = std::string(safe_summary(result.status));
  return record;
}

std::vector<state::DetectionRecord> collect_detections(const std::vector<FileScanResult>& results) {
  std::vector<state::DetectionRecord> records;
  for (const auto& result : results) {
    if (records.size() == kMaxScanDetections) break;
    if (result.status == ScanFileStatus::Verified) continue;
    records.push_back(detection_from_finding(result));
  }
  return records;
}

std::string detection_code(const state::DetectionRecord& record) {
  // Everything that says what was found and where, nothing of when: the record's id is random
  // and must not change the code the staff look up.
  std::string material;
  auto add = [&](std::string_view label, const std::optional<std::string>& value) {
    material += label;
    material += value ? "=" + *value : std::string("-");
    material += '\n';
  };
  add("category", std::string(state::detection_category_text(record.category)));
  add("source", std::string(state::detection_source_text(record.source)));
  add("path", record.path ? std::optional<std::string>(record.path->text()) : std::nullopt);
  add("sha256", record.sha256);
  add("rule", record.rule_id);
  std::string digest = security::sha256_hex(material);

  // Crockford's base-32 digits: no I, L, O or U to misread over voice chat.
  static constexpr char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::uint64_t bits = std::stoull(digest.substr(0, 10), nullptr, 16);  // 40 bits
  std::string code;
  for (int i = 7; i >= 0; --i) {
    code += kDigits[(bits >> (5 * i)) & 31];
    if (i == 4) code += '-';
  }
  return code;
}

std::optional<state::DetectionInfo> detection_for_file(const state::DetectionRecord* first_record,
                                                       const FileScanResult* first_inaccessible) {
  if (!first_record) return std::nullopt;
  state::DetectionInfo info;
  info.detection_id = detection_code(*first_record);
  if (first_inaccessible) {
    info.category = "FILE_INACCESSIBLE";
    std::string message(kInaccessibleMessage);
    message.replace(message.find("{}"), 2, first_inaccessible->path.text());
    info.message = std::move(message);
  } else {
    info.category = "FILE_INTEGRITY";
    info.message = std::string(kIntegrityMessage);
  }
  return info;
}

std::expected<std::string, std::string> format_scan_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(time);
  auto day = floor<days>(ns);
  date::year_month_day ymd{date::sys_days(day.time_since_epoch())};
  int year = static_cast<int>(ymd.year());
  if (!ymd.ok() || year < 0 || year > 9999) return std::unexpected(std::string("time out of range"));
  date::hh_mm_ss<nanoseconds> clock_time{ns - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(ymd.month()),
                                 static_cast<unsigned>(ymd.day()), clock_time.hours().count(),
                                 clock_time.minutes().count(), clock_time.seconds().count());
  auto fraction = clock_time.subseconds().count();
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      text += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      text += fmt::format(".{:06}", fraction / 1'000);
    } else {
      text += fmt::format(".{:09}", fraction);
    }
  }
  return text + "Z";
}

namespace {

// What one scan reads from AppState: the configured folder and the active manifest's part.
struct ScanInputs {
  fs::path folder;
  security::ManifestScanConfig scan_section;
  std::uint64_t manifest_version = 0;
  security::SecurityPolicy policy;
};

std::expected<ScanInputs, std::string> read_scan_inputs(state::AppState& app_state) {
  ScanInputs inputs;
  {
    auto settings = app_state.settings.read();
    if (!settings) return std::unexpected(settings.error().code);
    if (!(*settings)->installation) return std::unexpected(std::string("GAME_INSTALLATION_INVALID"));
    inputs.folder = *(*settings)->installation;
  }
  auto manifest = app_state.manifest.read();
  if (!manifest) return std::unexpected(manifest.error().code);
  if (!**manifest) return std::unexpected(std::string("MANIFEST_UNAVAILABLE"));
  inputs.scan_section = (**manifest)->scan;
  inputs.manifest_version = (**manifest)->manifest_version;
  inputs.policy = (**manifest)->policy;
  return inputs;
}

// The scan works on the cache itself rather than on a copy (a large one takes long to copy):
// it is taken out of AppState here and goes back, with what the scan recorded, once the scan
// is over. On any way out before that it goes back as it was, unless the cache was reset
// meanwhile.
class BorrowedCache {
 public:
  explicit BorrowedCache(state::AppState& app_state) : app_state_(app_state) {}
  BorrowedCache(const BorrowedCache&) = delete;
  BorrowedCache& operator=(const BorrowedCache&) = delete;
  ~BorrowedCache() {
    if (returned_) return;
    auto cache = app_state_.scan_cache.lock();
    if (cache && app_state_.scan_cache_resets == resets_) **cache = std::move(*taken_);
  }

  std::expected<void, std::string> take() {
    auto cache = app_state_.scan_cache.lock();
    if (!cache) return std::unexpected(cache.error().code);
    *taken_ = std::exchange(**cache, security::ScanCache{});
    resets_ = app_state_.scan_cache_resets;
    return {};
  }
  // The scanned cache back in AppState.
  std::expected<void, std::string> give_back() {
    auto cache = app_state_.scan_cache.lock();
    if (!cache) return std::unexpected(cache.error().code);
    **cache = std::move(*taken_);
    returned_ = true;
    return {};
  }
  const std::shared_ptr<security::ScanCache>& cache() const { return taken_; }

 private:
  state::AppState& app_state_;
  std::shared_ptr<security::ScanCache> taken_ = std::make_shared<security::ScanCache>();
  std::uint64_t resets_ = 0;
  bool returned_ = false;
};

// Runs the scan on the blocking pool and waits for it: its results, or the code of its failure.
// A job that throws, or that the pool drops without running it, breaks the promise.
std::expected<ScanJob, std::string> scan_on_pool(shell::AppHandle& app, security::ScanConfig config,
                                                 security::SecurityPolicy policy,
                                                 std::shared_ptr<security::ScanCache> cache) {
  limit_heaps();
  auto job = std::make_shared<std::promise<ScanJob>>();
  auto finished = job->get_future();
  app.spawn_blocking([job, &app, config = std::move(config), policy = std::move(policy), cache]() mutable {
    try {
      security::ScanPlatform platform;
      platform.verify_signature = [](const fs::path& path) { return security::verify_file_signature(path); };
      platform.memory = &scan_memory;
      // A large scan's leftovers take a while to free; the answer need not wait for that.
      platform.discard = [&app](std::shared_ptr<void> leftovers) { free_on_pool(app, std::move(leftovers)); };
      // The scan hands over its events in batches, one call at a time; they go to the page
      // together.
      std::vector<std::string_view> payloads;
      security::ProgressBatchSink progress = [&app, &payloads](std::span<const security::ScanProgress> batch) {
        payloads.clear();
        for (const security::ScanProgress& event : batch) payloads.push_back(event.json);
        app.emit_all_text("scan-progress", payloads);
      };
      job->set_value(ScanJob{security::scan_game_files(config, policy, *cache, progress, platform)});
    } catch (...) {
      job->set_exception(std::current_exception());
    }
  });
  std::optional<ScanJob> done;
  try {
    done.emplace(finished.get());
  } catch (...) {
    logging::warn_current_exception(kTarget, "scan worker failed");
    return std::unexpected(std::string("SCAN_WORKER_FAILED"));
  }
  if (!done->results) {
    bool worker = done->results.error().kind == security::ScanError::Kind::WorkerFailed;
    return std::unexpected(std::string(worker ? "SCAN_WORKER_FAILED" : "SCAN_FAILED"));
  }
  return std::move(*done);
}

// The results can take a while to free when the folder is large; that is done on the blocking
// pool once the outcome is known, however the scan's command ends.
struct FreeLater {
  shell::AppHandle& app;
  std::shared_ptr<ScanJob> job;
  ~FreeLater() {
    if (job) free_on_pool(app, std::move(job));
  }
};

std::expected<void, std::string> save_cache(state::AppState& app_state) {
  auto cache = app_state.scan_cache.lock();
  if (!cache) return std::unexpected(cache.error().code);
  if (!(*cache)->save(app_state.scan_cache_path)) return std::unexpected(std::string("SCAN_CACHE_WRITE_FAILED"));
  return {};
}

std::expected<void, std::string> store_detections(state::AppState& app_state,
                                                  const std::vector<state::DetectionRecord>& records) {
  auto detections = app_state.detections.lock();
  if (!detections) return std::unexpected(detections.error().code);
  **detections = records;
  return {};
}

// What the scan's command still needs of the results once the cache is saved, taken before: the
// results of a large folder are then freed before the cache's text is made. The files that did
// not pass, as many as the log names, and the first Inaccessible one, in path order.
struct ResultsSummary {
  std::size_t files = 0;
  bool passed = true;
  std::vector<FileScanResult> findings;
};

ResultsSummary summarise(const std::vector<FileScanResult>& results) {
  ResultsSummary summary;
  summary.files = results.size();
  std::size_t failed = 0;
  bool inaccessible = false;
  for (const FileScanResult& result : results) {
    if (result.passed()) continue;
    summary.passed = false;
    const bool first_inaccessible = !inaccessible && result.status == ScanFileStatus::Inaccessible;
    inaccessible = inaccessible || first_inaccessible;
    if (failed++ < kMaxScanWarnings || first_inaccessible) summary.findings.push_back(result);
    if (failed >= kMaxScanWarnings && inaccessible) break;
  }
  return summary;
}

void log_outcome(const ResultsSummary& summary, std::uint64_t manifest_version) {
  logging::info(kTarget, "game installation scan completed",
                {{"passed", summary.passed}, {"files", summary.files}, {"manifest_version", manifest_version}});
  std::size_t warned = 0;
  for (const auto& result : summary.findings) {
    if (warned == kMaxScanWarnings) break;
    if (result.passed()) continue;
    ++warned;
    std::string prefix = result.facts ? result.facts->sha256.substr(0, 16) : std::string();
    logging::warn(
        kTarget, "game file did not pass the security policy",
        {{"path", result.path.text()}, {"status", security::scan_file_status_name(result.status)}, {"sha256", prefix}});
  }
}

// The snapshot's security status after the scan, with the player's finding.
std::expected<void, std::string> record_security_status(state::AppState& app_state,
                                                        const std::vector<FileScanResult>& results, bool passed,
                                                        std::uint64_t manifest_version,
                                                        const state::DetectionRecord* first_record) {
  const FileScanResult* first_inaccessible = nullptr;
  for (const auto& result : results) {
    if (result.status == ScanFileStatus::Inaccessible) {
      first_inaccessible = &result;
      break;
    }
  }
  auto snapshot = app_state.snapshot.write();
  if (!snapshot) return std::unexpected(snapshot.error().code);
  state::SecurityStatus& security = (*snapshot)->security;
  security.state = passed ? "verified" : "failed";
  security.manifest_version = manifest_version;
  auto now = format_scan_time(std::chrono::system_clock::now());
  if (!now) return std::unexpected(std::string("TIME_FORMAT_FAILED"));
  security.last_scan = std::move(*now);
  security.detection = detection_for_file(first_record, first_inaccessible);
  return {};
}

}  // namespace

std::expected<ScanOutcome, std::string> scan_installation(shell::AppHandle& app, state::AppState& app_state) {
  std::lock_guard one_scan(scan_mutex);
  logging::info(kTarget, "game installation scan started");

  auto inputs = read_scan_inputs(app_state);
  if (!inputs) return std::unexpected(inputs.error());
  BorrowedCache borrowed(app_state);
  if (auto taken = borrowed.take(); !taken) return std::unexpected(taken.error());

  auto config = scan_config_from_manifest(inputs->folder, inputs->scan_section, inputs->manifest_version);
  if (!config) return std::unexpected(config.error());
  auto scanned = scan_on_pool(app, std::move(*config), std::move(inputs->policy), borrowed.cache());
  if (!scanned) return std::unexpected(scanned.error());
  FreeLater free_later{app, std::make_shared<ScanJob>(std::move(*scanned))};
  if (auto back = borrowed.give_back(); !back) return std::unexpected(back.error());
  std::vector<state::DetectionRecord> records = collect_detections(*free_later.job->results);
  const ResultsSummary summary = summarise(*free_later.job->results);
  free_on_pool(app, std::exchange(free_later.job, nullptr));
  if (auto saved = save_cache(app_state); !saved) return std::unexpected(saved.error());

  const std::uint64_t manifest_version = inputs->manifest_version;
  const bool passed = summary.passed;
  std::optional<state::DetectionRecord> first_record;
  if (!records.empty()) first_record = records.front();
  if (auto stored = store_detections(app_state, records); !stored) return std::unexpected(stored.error());
  log_outcome(summary, manifest_version);
  if (auto recorded = record_security_status(app_state, summary.findings, passed, manifest_version,
                                             first_record ? &*first_record : nullptr);
      !recorded) {
    return std::unexpected(recorded.error());
  }

  auto snapshot = state::get_launcher_snapshot(app_state.snapshot);
  if (!snapshot) return std::unexpected(snapshot.error());
  return ScanOutcome{manifest_version, passed, std::move(*snapshot), std::move(inputs->folder), std::move(records)};
}

commands::CommandResult start_scan(shell::AppHandle& app, state::AppState& app_state) {
  if (security_manifest_refresh_due()) {
    if (auto refreshed = refresh_manifest(app_state); !refreshed) {
      logging::warn(kTarget, "security manifest refresh before the scan failed; using the active one",
                    {{"error", refreshed.error()}});
    }
  }
  auto first = scan_installation(app, app_state);
  if (!first) return std::unexpected(first.error());
  if (first->passed) return snapshot_answer(first->snapshot);

  // The scan may have failed against an outdated manifest: one more look at the server, and one
  // more scan when it has a different version.
  if (auto refreshed = refresh_manifest(app_state); !refreshed) {
    logging::warn(kTarget, "security manifest refresh after a failed scan failed", {{"error", refreshed.error()}});
    return snapshot_answer(first->snapshot);
  }
  {
    auto manifest = app_state.manifest.read();
    if (!manifest || !**manifest || (**manifest)->manifest_version == first->manifest_version) {
      return snapshot_answer(first->snapshot);
    }
  }
  logging::info(kTarget, "a newer security manifest is available; scanning again",
                {{"scanned_with", first->manifest_version}});
  auto second = scan_installation(app, app_state);
  if (!second) return std::unexpected(second.error());
  return snapshot_answer(second->snapshot);
}

std::expected<state::LauncherSnapshot, std::string> reset_scan_cache_body(state::AppState& app_state) {
  if (!security::ScanCache{}.save(app_state.scan_cache_path)) {
    return std::unexpected(std::string("SCAN_CACHE_RESET_FAILED"));
  }
  {
    auto cache = app_state.scan_cache.lock();
    if (!cache) return std::unexpected(cache.error().code);
    **cache = security::ScanCache{};
    ++app_state.scan_cache_resets;
  }
  auto snapshot = app_state.snapshot.write();
  if (!snapshot) return std::unexpected(snapshot.error().code);
  state::SecurityStatus& security = (*snapshot)->security;
  security.state = "unknown";
  security.last_scan.reset();
  security.detection.reset();
  logging::info(kTarget, "scan cache reset");
  return state::clone_launcher_snapshot(**snapshot);
}

commands::CommandResult reset_scan_cache(state::AppState& app_state) {
  auto snapshot = reset_scan_cache_body(app_state);
  if (!snapshot) return std::unexpected(snapshot.error());
  return snapshot_answer(*snapshot);
}

}  // namespace quenmar::launcher::game_security
