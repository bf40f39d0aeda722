// Starting a program with administrator rights (the "runas" verb of the Windows shell).
//
// On this machine there is no elevation prompt: the program is started as the same user, its
// parameter text split into arguments by the Windows command-line rules. The test build can
// script the player's answer with its elevation setting (platform/test_settings.hpp): "declined" refuses the start the
// way a declined prompt does (error 1223), "failed" with another error (1155), and
// "program:<path>" starts that program in place of the one asked for (a stand-in helper).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/platform/programs.hpp"

namespace quenmar::launcher::platform {

inline constexpr std::uint32_t kErrorCancelled = 1223;
inline constexpr std::uint32_t kErrorNoAssociation = 1155;

// Why the program did not start: the Windows error the shell reported.
struct ElevationError {
  std::uint32_t code = 0;
};

// The started program. The wait answers its exit code once it has ended.
class ElevatedProcess {
 public:
  explicit ElevatedProcess(StartedProcess process) : process_(std::move(process)) {}
  // The exit code when the process ended within the time-out, none while it runs; an error
  // when the process cannot be waited for.
  std::expected<std::optional<std::uint32_t>, ElevationError> wait(std::chrono::milliseconds timeout);

 private:
  StartedProcess process_;
};

// A Windows command-line parameter text split as the Windows C runtime splits it: blanks and
// tabs separate arguments outside double quotes; 2n backslashes before a quote give n and the
// quote opens or closes, 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> split_windows_parameters(std::string_view text);

// Starts `program` elevated with the parameter text. The parent window only places the prompt.
std::expected<ElevatedProcess, ElevationError> start_elevated(const std::filesystem::path& program,
                                                              std::string_view parameters,
                                                              std::optional<std::uintptr_t> parent_window);

}  // namespace quenmar::launcher::platform

namespace quenmar::launcher::platform {

// The path of the running executable; none when the system cannot say.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace quenmar::launcher::platform
