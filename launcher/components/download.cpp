#include "quenmar/launcher/components/download.hpp"
#include "quenmar/launcher/version.hpp"

#include <exception>
#include <system_error>

#include "quenmar/launcher/clock/progress_pacer.hpp"
#include "quenmar/launcher/platform/relative_paths.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::launcher::components {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quenmar_launcher::commands::components";

void emit_quietly(const ProgressEmitter& emit, const ComponentsProgress& progress) {
  try {
    emit(progress);
  } catch (...) {
  }
}

}  // namespace

nlohmann::ordered_json to_json(const ComponentsProgress& progress) {
  nlohmann::ordered_json out;
  out["phase"] = progress.phase;
  out["componentName"] =
      progress.component_name ? nlohmann::ordered_json(*progress.component_name) : nlohmann::ordered_json(nullptr);
  out["current"] = progress.current;
  out["total"] = progress.total;
  out["receivedBytes"] = progress.received_bytes;
  out["totalBytes"] = progress.total_bytes;
  return out;
}

std::expected<void, DownloadErrorKind> download_verified_object(const api::DownloadClient& client,
                                                                const CatalogFile& object,
                                                                const fs::path& target_folder,
                                                                const std::function<void(std::uint64_t)>& on_chunk) {
  auto url = client.resolve(object.path);
  if (!url) return std::unexpected(DownloadErrorKind::Configuration);
  auto response = client.http.send(client.http.get(std::move(*url)));
  if (!response) return std::unexpected(DownloadErrorKind::Download);
  if (response->status() < 200 || response->status() > 299) return std::unexpected(DownloadErrorKind::Download);
  if (auto announced = response->content_length(); announced && *announced != object.size) {
    return std::unexpected(DownloadErrorKind::Integrity);
  }
  std::string body;
  try {
    body.reserve(static_cast<std::size_t>(object.size));
  } catch (const std::exception&) {
    return std::unexpected(DownloadErrorKind::Download);
  }
  while (true) {
    auto chunk = response->next_chunk();
    if (!chunk) return std::unexpected(DownloadErrorKind::Download);
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > object.size) return std::unexpected(DownloadErrorKind::Integrity);
    body += **chunk;
    on_chunk((*chunk)->size());
  }
  if (body.size() != object.size || security::sha256_hex(body) != object.sha256) {
    return std::unexpected(DownloadErrorKind::Integrity);
  }
  if (!security::write_atomic(join_under_base(object.path, target_folder), body)) {
    return std::unexpected(DownloadErrorKind::Download);
  }
  return {};
}

std::vector<ComponentFileItem> collect_component_files(const std::vector<const Component*>& selected) {
  std::vector<ComponentFileItem> items;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    for (const CatalogFile& file : selected[i]->files) items.push_back({selected[i], i + 1, &file});
  }
  return items;
}

std::vector<ComponentFileItem> keep_missing_files(const std::vector<ComponentFileItem>& items,
                                                  const fs::path& work_folder) {
  std::vector<ComponentFileItem> missing;
  for (const ComponentFileItem& item : items) {
    const ExpectedFile expected{item.file->path, item.file->sha256, item.file->size};
    if (!file_matches_expected(expected, work_folder)) missing.push_back(item);
  }
  return missing;
}

std::vector<fs::path> component_file_paths(const std::vector<const Component*>& selected, const fs::path& work_folder) {
  std::vector<fs::path> paths;
  for (const ComponentFileItem& item : collect_component_files(selected)) {
    paths.push_back(join_under_base(item.file->path, work_folder));
  }
  return paths;
}

bool is_microsoft_signed(const fs::path& file) {
  const security::SignatureInfo info = security::verify_file_signature(file);
  return info.state == security::SignatureState::Valid && info.publisher && *info.publisher == kMicrosoftPublisher;
}

std::optional<fs::path> find_unsigned_file(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths)
    if (!is_microsoft_signed(path)) return path;
  return std::nullopt;
}

std::expected<void, ComponentsError> download_component_files(const ProgressEmitter& emit, const BlockingPool& pool,
                                                              const std::vector<const Component*>& selected,
                                                              const fs::path& work_folder, std::string_view base_url) {
  const std::vector<ComponentFileItem> items = collect_component_files(selected);
  auto remaining = run_blocking<std::vector<ComponentFileItem>>(
      pool, [&items, work_folder] { return keep_missing_files(items, work_folder); });
  if (!remaining) return std::unexpected(ComponentsError::DownloadFailed);
  if (remaining->empty()) return {};

  auto client = api::new_download_client(base_url, kLauncherVersion);
  if (!client) return std::unexpected(ComponentsError::ConfigurationInvalid);

  std::uint64_t total_bytes = 0;
  for (const ComponentFileItem& item : *remaining) total_bytes += item.file->size;
  // The start of each file and every further 512 KiB go at once; the latest count follows at
  // most clock::ProgressPacer::kInterval after it arrived, a stalled transfer included.
  std::uint64_t received = 0;  // these three under the pacer's lock
  std::uint64_t last_emitted = 0;
  ComponentsProgress progress;
  clock::ProgressPacer pacer([&] { emit_quietly(emit, progress); });
  for (const ComponentFileItem& item : *remaining) {
    pacer.report([&] {
      progress =
          ComponentsProgress{"download", item.component->name, item.position, selected.size(), received, total_bytes};
      return true;
    });
    auto stored = download_verified_object(*client, *item.file, work_folder, [&](std::uint64_t bytes) {
      pacer.report([&] {
        received += bytes;
        progress.received_bytes = received;
        if (received - last_emitted < kProgressStepBytes) return false;
        last_emitted = received;
        return true;
      });
    });
    if (!stored) {
      switch (stored.error()) {
        case DownloadErrorKind::Configuration: return std::unexpected(ComponentsError::ConfigurationInvalid);
        case DownloadErrorKind::Download: return std::unexpected(ComponentsError::DownloadFailed);
        case DownloadErrorKind::Integrity: return std::unexpected(ComponentsError::IntegrityFailed);
      }
    }
  }
  return {};
}

std::expected<void, ComponentsError> verify_component_signatures(const BlockingPool& pool,
                                                                 const std::vector<const Component*>& selected,
                                                                 const fs::path& work_folder) {
  const std::vector<fs::path> paths = component_file_paths(selected, work_folder);
  auto unsigned_file = run_blocking<std::optional<fs::path>>(pool, [&paths] { return find_unsigned_file(paths); });
  if (!unsigned_file) return std::unexpected(ComponentsError::SignatureInvalid);
  if (!*unsigned_file) return {};
  logging::warn(kLogTarget, "component file without a valid Microsoft signature",
                {{"file", (*unsigned_file)->string()}});
  std::error_code ignored;
  fs::remove(**unsigned_file, ignored);
  return std::unexpected(ComponentsError::SignatureInvalid);
}

}  // namespace quenmar::launcher::components
