// The install of missing components: detection, download and checks in the per-user work
// folder, one elevated helper run that installs them, and a fresh detection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/launcher/components/detection.hpp"
#include "quenmar/launcher/components/download.hpp"
#include "quenmar/launcher/components/error.hpp"
#include "quenmar/launcher/components/report.hpp"

namespace quenmar::launcher::components {

inline constexpr std::string_view kWorkFolderName = "componentes";
inline constexpr std::chrono::milliseconds kHelperPollInterval{500};

struct ComponentsInstallResult {
  std::vector<ComponentStatus> components;
  std::vector<std::string> installed;
  std::vector<std::string> failed;
  bool reboot_required = false;
};
nlohmann::ordered_json to_json(const ComponentsInstallResult& result);

// The catalogue entries of the statuses that are not installed, in status order.
std::vector<const Component*> select_components_to_install(const std::vector<ComponentStatus>& statuses,
                                                           const Catalog& catalog);

// `--quenmar-componentes "<work folder>" "<result file>" id id ...`; none when a path is not
// valid Unicode, holds a double quote or ends with a backslash.
std::optional<std::string> build_helper_parameters(const std::filesystem::path& work_folder,
                                                   const std::filesystem::path& result_file,
                                                   const std::vector<std::string>& ids);

// Pairs of id and name of the selected components, in selection order.
using ComponentNames = std::vector<std::pair<std::string, std::string>>;

// The "install" event for a report read while the helper runs.
ComponentsProgress install_progress(const HelperReport& report, const ComponentNames& names);

// Starts the helper elevated and waits for it, reading its report every 500 ms for the
// progress events; its exit code. Blocking.
std::expected<std::uint32_t, ComponentsError> run_elevated_helper(
    const std::filesystem::path& executable, const std::string& parameters, std::optional<std::uintptr_t> parent_window,
    const std::filesystem::path& result_file, const ProgressEmitter& emit, const ComponentNames& names);

// The answer from the selection, the detection after the helper ended and its final report.
ComponentsInstallResult summarize_install(const std::vector<const Component*>& selected,
                                          std::vector<ComponentStatus> statuses, const HelperReport& report);

}  // namespace quenmar::launcher::components
