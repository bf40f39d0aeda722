#include "quenmar/launcher/launch/game_processes.hpp"

#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::launch {

namespace {
constexpr std::string_view kTarget = "quenmar_launcher::commands";
}

std::expected<void, std::string> close_gta_processes(std::string_view reason, platform::ProcessTable& table) {
  auto report = platform::terminate_processes_named("gta_sa.exe", table);
  if (!report) {
    logging::warn(kTarget, "could not list GTA processes",
                  {{"error", std::string(report.error().code())}, {"reason", reason}});
    return {};
  }
  if (report->terminated > 0) {
    logging::info(kTarget, "closed GTA processes", {{"closed", report->terminated}, {"reason", reason}});
  }
  if (report->still_running > 0) {
    logging::warn(kTarget, "a GTA process could not be closed",
                  {{"still_running", report->still_running}, {"reason", reason}});
    return std::unexpected(std::string("GAME_STILL_RUNNING"));
  }
  return {};
}

std::expected<std::optional<std::uint32_t>, platform::RuntimeError> find_started_game(std::uint32_t samp_process_id,
                                                                                      platform::ProcessTable& table) {
  return platform::find_descendant_process(samp_process_id, "gta_sa.exe", platform::kMaxDescendantSearchEntries, table);
}

bool check_started_executable(std::uint32_t process_id, const std::filesystem::path& expected,
                              platform::ProcessTable& table) {
  auto image = platform::open_process_image_path(process_id, table);
  if (!image) return false;
  return platform::paths_equal_normalized(*image, expected);
}

}  // namespace quenmar::launcher::launch
