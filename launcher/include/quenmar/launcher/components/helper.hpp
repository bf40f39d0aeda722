// The elevated components helper: the whole process mode behind "--quenmar-componentes".
//
// It checks its arguments, verifies every file of each requested component again, copies the
// files into a private folder ordinary users cannot change, runs each installer from there,
// and reports progress and results in resultado.json inside the work folder. No window, no
// runtime, no logging: everything runs on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/launcher/components/report.hpp"

namespace quenmar::launcher::components {

// Exit status of a run whose catalogue is invalid or whose arguments are refused.
inline constexpr int kHelperUsageStatus = 64;
inline constexpr int kHelperFailedStatus = 1;
inline constexpr int kHelperRebootStatus = 3010;

inline constexpr std::chrono::seconds kInstallerTimeLimit{1200};
inline constexpr std::chrono::milliseconds kInstallerPollInterval{500};
inline constexpr std::string_view kPrivateFolderPrefix = "Quenmar-componentes-";

struct HelperArgs {
  std::filesystem::path work_folder;
  std::filesystem::path result_file;
  std::vector<std::string> component_ids;
};

bool is_known_component_id(std::string_view id);

// The arguments after the switch; none when they are refused.
std::optional<HelperArgs> parse_helper_args(const std::vector<std::string>& arguments,
                                            const std::function<bool(std::string_view)>& is_known_id);

// The outcome of an installer that ended by itself with this code.
HelperOutcome outcome_for_exit_code(std::int32_t code);

// 1 when any result failed or was rejected, else 3010 when any needs a restart, else 0.
int helper_exit_status(const std::vector<HelperResult>& results);

// Runs the helper with the arguments after the switch (operating-system strings, in order)
// and gives the process exit status.
int run_components_helper(const std::vector<std::string>& arguments);

}  // namespace quenmar::launcher::components
