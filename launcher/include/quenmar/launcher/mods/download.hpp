// Fetching a variant's files into the local object store: one job per distinct content, at most
// eight at once, each checked by size and SHA-256 before it is stored under its digest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/clock/progress_pacer.hpp"
#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/error.hpp"

namespace quenmar::launcher::mods {

inline constexpr std::string_view kModsProgressEvent = "mods-progress";
inline constexpr std::size_t kDownloadPermits = 8;
inline constexpr std::uint64_t kProgressStepBytes = 262'144;

// The payload of "mods-progress".
struct ModsProgress {
  std::string mod_name;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
};
nlohmann::ordered_json to_json(const ModsProgress& progress);

// Sends one event; a failure to send is ignored.
using ModsProgressEmitter = std::function<void(const ModsProgress&)>;
void emit_mods_progress(const ModsProgressEmitter& emit, const ModEntry& entry, std::uint64_t received,
                        std::uint64_t total);

// One job per distinct SHA-256, in order of first appearance: "objetos/<sha256>" with the size
// of the first file that has it.
std::vector<components::CatalogFile> plan_mod_downloads(const std::vector<ModFile>& files);

// The jobs whose object is not yet stored intact below `downloads_dir`, in their order. Blocking.
std::vector<components::CatalogFile> skip_cached_objects(const std::vector<components::CatalogFile>& jobs,
                                                         const std::filesystem::path& downloads_dir);

// The bytes received over all jobs of one install, told to the page: the start (0) at once,
// then at least every 256 KiB and at the total, and the latest count at most
// clock::ProgressPacer::kInterval after it arrived. Safe to call from several threads.
class DownloadProgress {
 public:
  DownloadProgress(const ModEntry& entry, std::uint64_t total, ModsProgressEmitter emit,
                   clock::ProgressPacer::Clock clock = {});
  // Called with each appended chunk.
  void count(std::uint64_t bytes);

 private:
  const ModEntry& entry_;
  std::uint64_t total_;
  ModsProgressEmitter emit_;
  std::uint64_t received_ = 0;  // both under the pacer's lock
  std::uint64_t last_step_ = 0;
  clock::ProgressPacer pacer_;  // last: its thread stops before what it reads goes
};

// Downloads every job, at most kDownloadPermits at once. The first failure ends the stage with
// its code; jobs not yet started are dropped and running ones stop at their next chunk. Objects
// completed before a failure stay in the store.
std::expected<void, ModsError> download_mod_objects(const api::DownloadClient& client,
                                                    const std::vector<components::CatalogFile>& jobs,
                                                    const std::filesystem::path& downloads_dir, const ModEntry& entry,
                                                    const ModsProgressEmitter& emit);

}  // namespace quenmar::launcher::mods
