// The game's processes as the launch sees them: close every running gta_sa.exe before a
// launch, find the gta_sa.exe the started SA-MP client starts, and check that it runs the
// installation's own executable. All of them block: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/launcher/platform/processes.hpp"

namespace quenmar::launcher::launch {

// Ends every gta_sa.exe of the machine. "GAME_STILL_RUNNING" when one survived; a listing that
// cannot be made only logs (WARN "could not list GTA processes") and counts as success.
std::expected<void, std::string> close_gta_processes(std::string_view reason,
                                                     platform::ProcessTable& table = platform::system_process_table());

// The lowest-numbered gta_sa.exe whose parent chain reaches the started samp.exe.
std::expected<std::optional<std::uint32_t>, platform::RuntimeError> find_started_game(
    std::uint32_t samp_process_id, platform::ProcessTable& table = platform::system_process_table());

// Whether the process runs `expected` (letter case and "/" against "\" not counting, a
// leading "\\?\" ignored). False when its image cannot be read.
bool check_started_executable(std::uint32_t process_id, const std::filesystem::path& expected,
                              platform::ProcessTable& table = platform::system_process_table());

}  // namespace quenmar::launcher::launch
