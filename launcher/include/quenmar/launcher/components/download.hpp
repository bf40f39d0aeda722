// Fetching, checking and storing installer files, and the Microsoft signature test.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/components/blocking.hpp"
#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/launcher/components/error.hpp"

namespace quenmar::launcher::components {

inline constexpr std::string_view kProgressEvent = "components-progress";
inline constexpr std::uint64_t kProgressStepBytes = 524'288;
inline constexpr std::string_view kMicrosoftPublisher = "Microsoft Corporation";

// The payload of "components-progress".
struct ComponentsProgress {
  std::string phase;  // "download" or "install"
  std::optional<std::string> component_name;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
};
nlohmann::ordered_json to_json(const ComponentsProgress& progress);

// Sends one progress event; a failure to send is ignored by the emitter itself.
using ProgressEmitter = std::function<void(const ComponentsProgress&)>;

struct ComponentFileItem {
  const Component* component = nullptr;
  std::uint64_t position = 0;  // 1-based among the selected components
  const CatalogFile* file = nullptr;
};

enum class DownloadErrorKind { Configuration, Download, Integrity };

// Fetches `path` below the client's base, checks the announced length, the bytes received and
// the SHA-256 against the record, and stores the file at path below the target folder.
// `on_chunk` is called with the length of every piece kept.
std::expected<void, DownloadErrorKind> download_verified_object(const api::DownloadClient& client,
                                                                const CatalogFile& object,
                                                                const std::filesystem::path& target_folder,
                                                                const std::function<void(std::uint64_t)>& on_chunk);

std::vector<ComponentFileItem> collect_component_files(const std::vector<const Component*>& selected);
// The items whose file is not already present and intact below the work folder. Blocking.
std::vector<ComponentFileItem> keep_missing_files(const std::vector<ComponentFileItem>& items,
                                                  const std::filesystem::path& work_folder);
std::vector<std::filesystem::path> component_file_paths(const std::vector<const Component*>& selected,
                                                        const std::filesystem::path& work_folder);

// Valid signature whose signer's name is exactly "Microsoft Corporation". Blocking.
bool is_microsoft_signed(const std::filesystem::path& file);
std::optional<std::filesystem::path> find_unsigned_file(const std::vector<std::filesystem::path>& paths);

// Downloads what is missing from the components folder of the downloads server
// (`base_url`, ending in "/componentes/"), one file at a time, with "download" events.
std::expected<void, ComponentsError> download_component_files(const ProgressEmitter& emit, const BlockingPool& pool,
                                                              const std::vector<const Component*>& selected,
                                                              const std::filesystem::path& work_folder,
                                                              std::string_view base_url);

// Every file of the selected components must be signed by Microsoft; the first that is not is
// deleted (so the next run fetches it again).
std::expected<void, ComponentsError> verify_component_signatures(const BlockingPool& pool,
                                                                 const std::vector<const Component*>& selected,
                                                                 const std::filesystem::path& work_folder);

}  // namespace quenmar::launcher::components
