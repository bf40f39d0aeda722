#include "quenmar/launcher/components/install.hpp"

#include <algorithm>

#include "quenmar/launcher/platform/elevation.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::components {
namespace fs = std::filesystem;

namespace {

// A path between double quotes; a quote inside, or a backslash before the closing quote,
// would change how the helper's command line splits.
std::optional<std::string> quoted_path(const fs::path& path) {
  const std::string text = security::path_to_utf8(path);
  if (!security::is_valid_utf8(text) || text.find('"') != std::string::npos) return std::nullopt;
  if (!text.empty() && text.back() == '\\') return std::nullopt;
  return "\"" + text + "\"";
}

void emit_quietly(const ProgressEmitter& emit, const ComponentsProgress& progress) {
  try {
    emit(progress);
  } catch (...) {
  }
}

}  // namespace

nlohmann::ordered_json to_json(const ComponentsInstallResult& result) {
  nlohmann::ordered_json out;
  out["components"] = to_json(result.components);
  out["installed"] = result.installed;
  out["failed"] = result.failed;
  out["rebootRequired"] = result.reboot_required;
  return out;
}

std::vector<const Component*> select_components_to_install(const std::vector<ComponentStatus>& statuses,
                                                           const Catalog& catalog) {
  std::vector<const Component*> selected;
  for (const ComponentStatus& status : statuses) {
    if (status.state == ComponentState::Installed) continue;
    if (const Component* component = catalog.find(status.id)) selected.push_back(component);
  }
  return selected;
}

std::optional<std::string> build_helper_parameters(const fs::path& work_folder, const fs::path& result_file,
                                                   const std::vector<std::string>& ids) {
  auto work = quoted_path(work_folder);
  auto result = quoted_path(result_file);
  if (!work || !result) return std::nullopt;
  std::string text = "--quenmar-componentes " + *work + " " + *result;
  for (const std::string& id : ids) text += " " + id;
  return text;
}

ComponentsProgress install_progress(const HelperReport& report, const ComponentNames& names) {
  ComponentsProgress progress{"install", std::nullopt, 0, names.size(), 0, 0};
  if (report.current) {
    for (const auto& [id, name] : names) {
      if (id == *report.current) {
        progress.component_name = name;
        break;
      }
    }
  }
  progress.current = std::min<std::uint64_t>(report.results.size() + 1, names.size());
  return progress;
}

std::expected<std::uint32_t, ComponentsError> run_elevated_helper(
    const fs::path& executable, const std::string& parameters, std::optional<std::uintptr_t> parent_window,
    const fs::path& result_file, const ProgressEmitter& emit, const ComponentNames& names) {
  auto helper = platform::start_elevated(executable, parameters, parent_window);
  if (!helper) {
    return std::unexpected(helper.error().code == platform::kErrorCancelled ? ComponentsError::ElevationCancelled
                                                                            : ComponentsError::InstallFailed);
  }
  // No overall limit: the helper bounds each installer itself.
  while (true) {
    auto code = helper->wait(kHelperPollInterval);
    if (!code) return std::unexpected(ComponentsError::InstallFailed);
    if (*code) return **code;
    if (auto report = read_helper_report(result_file)) emit_quietly(emit, install_progress(*report, names));
  }
}

ComponentsInstallResult summarize_install(const std::vector<const Component*>& selected,
                                          std::vector<ComponentStatus> statuses, const HelperReport& report) {
  ComponentsInstallResult result;
  for (const HelperResult& entry : report.results) {
    result.reboot_required = result.reboot_required || entry.outcome == HelperOutcome::RebootRequired;
  }
  for (const Component* component : selected) {
    const bool installed = std::any_of(statuses.begin(), statuses.end(), [&](const ComponentStatus& status) {
      return status.id == component->id && status.state == ComponentState::Installed;
    });
    if (installed) {
      result.installed.push_back(component->name);
      continue;
    }
    auto first = std::find_if(report.results.begin(), report.results.end(),
                              [&](const HelperResult& entry) { return entry.id == component->id; });
    if (first != report.results.end() && first->outcome == HelperOutcome::RebootRequired) continue;
    result.failed.push_back(component->name);
  }
  result.components = std::move(statuses);
  return result;
}

}  // namespace quenmar::launcher::components
