#include "quenmar/launcher/mods/download.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "quenmar/launcher/components/download.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/platform/relative_paths.hpp"
#include "quenmar/launcher/platform/parallel_jobs.hpp"

namespace quenmar::launcher::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quenmar_launcher::commands::mods";

// Thrown from the chunk callback to stop a download whose stage has already failed.
struct Stopped {};

ModsError from_download_error(components::DownloadErrorKind kind) {
  switch (kind) {
    case components::DownloadErrorKind::Configuration: return {ModsErrorKind::ConfigurationInvalid, {}};
    case components::DownloadErrorKind::Integrity: return {ModsErrorKind::IntegrityFailed, {}};
    case components::DownloadErrorKind::Download: break;
  }
  return {ModsErrorKind::DownloadFailed, {}};
}

}  // namespace

nlohmann::ordered_json to_json(const ModsProgress& progress) {
  nlohmann::ordered_json out;
  out["phase"] = "download";
  out["modName"] = progress.mod_name;
  out["receivedBytes"] = progress.received_bytes;
  out["totalBytes"] = progress.total_bytes;
  return out;
}

void emit_mods_progress(const ModsProgressEmitter& emit, const ModEntry& entry, std::uint64_t received,
                        std::uint64_t total) {
  try {
    emit(ModsProgress{entry.name, received, total});
  } catch (...) {
    logging::warn_current_exception(kLogTarget, "mods progress event not sent");
  }
}

std::vector<components::CatalogFile> plan_mod_downloads(const std::vector<ModFile>& files) {
  std::vector<components::CatalogFile> jobs;
  std::set<std::string> seen;
  for (const ModFile& file : files) {
    if (!seen.insert(file.sha256).second) continue;
    jobs.push_back({"objetos/" + file.sha256, file.size, file.sha256});
  }
  return jobs;
}

std::vector<components::CatalogFile> skip_cached_objects(const std::vector<components::CatalogFile>& jobs,
                                                         const fs::path& downloads_dir) {
  std::vector<components::CatalogFile> remaining;
  for (const components::CatalogFile& job : jobs) {
    if (!file_matches_expected(ExpectedFile{job.path, job.sha256, job.size}, downloads_dir)) remaining.push_back(job);
  }
  return remaining;
}

DownloadProgress::DownloadProgress(const ModEntry& entry, std::uint64_t total, ModsProgressEmitter emit,
                                   clock::ProgressPacer::Clock clock)
    : entry_(entry),
      total_(total),
      emit_(std::move(emit)),
      pacer_([this] { emit_mods_progress(emit_, entry_, received_, total_); }, clock::ProgressPacer::kInterval,
             std::move(clock)) {
  pacer_.report([] { return true; });
}

void DownloadProgress::count(std::uint64_t bytes) {
  pacer_.report([&] {
    received_ += bytes;
    if (received_ - last_step_ < kProgressStepBytes && received_ != total_) return false;
    last_step_ = received_;
    return true;
  });
}

std::expected<void, ModsError> download_mod_objects(const api::DownloadClient& client,
                                                    const std::vector<components::CatalogFile>& jobs,
                                                    const fs::path& downloads_dir, const ModEntry& entry,
                                                    const ModsProgressEmitter& emit) {
  std::uint64_t total = 0;
  for (const auto& job : jobs) total += job.size;
  DownloadProgress progress(entry, total, emit);

  std::atomic<bool> stop{false};
  // Each thread holds one permit: it fetches and stores one object at a time.
  auto failure = platform::run_until_first_failure<ModsError>(
      jobs.size(), kDownloadPermits, stop, [&](std::size_t index) -> std::optional<ModsError> {
        try {
          auto stored = components::download_verified_object(client, jobs[index], downloads_dir, [&](std::uint64_t n) {
            if (stop.load()) throw Stopped{};
            progress.count(n);
          });
          if (!stored) return from_download_error(stored.error());
        } catch (const Stopped&) {
        } catch (...) {
          logging::warn_current_exception(kLogTarget, "mod object download ended abnormally");
          return ModsError{ModsErrorKind::DownloadFailed, {}};
        }
        return std::nullopt;
      });
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace quenmar::launcher::mods
