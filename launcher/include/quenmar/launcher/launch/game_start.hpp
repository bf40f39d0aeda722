// Preparing the registry for the game and starting the SA-MP client: the game path for the
// client, the performance mode for the game, the one-time review of a forced high-performance
// GPU preference, and the samp.exe command with its checks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/platform/programs.hpp"
#include "quenmar/launcher/platform/registry.hpp"
#include "quenmar/launcher/security/session.hpp"
#include "quenmar/security/rfc3339.hpp"

namespace quenmar::launcher::launch {

// The failure of a preparation step, shown by its code.
enum class LaunchError {
  ConfigurationInvalid,  // "LAUNCH_CONFIGURATION_INVALID"
  AuthorizationExpired,  // "LAUNCH_AUTHORIZATION_EXPIRED"
  ExecutableInvalid,     // "GAME_EXECUTABLE_INVALID"
  StartFailed,           // "GAME_START_FAILED"
  RegistryUpdateFailed,  // "GAME_REGISTRY_UPDATE_FAILED"
  PathMismatch,          // "GAME_PATH_MISMATCH"
};
std::string_view launch_error_code(LaunchError error);

inline constexpr std::string_view kSampKey = "Software\\SAMP";
inline constexpr std::string_view kLauncherKey = "Software\\Quenmar";
inline constexpr std::string_view kGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";

// The path's text without the extended-length prefix: "\\?\UNC\server\share" becomes
// "\\server\share", "\\?\C:\x" becomes "C:\x", anything else stays as it is.
std::string path_without_verbatim_prefix(const std::filesystem::path& path);

// Writes gta_sa_exe under Software\SAMP and reads it back.
std::expected<void, LaunchError> register_samp_game_path(platform::Registry& registry,
                                                         const std::filesystem::path& installation);

// ModoRendimiento (1 or 0) and RendimientoOpciones (options AND 63) under Software\Quenmar.
std::expected<void, LaunchError> apply_performance_mode(platform::Registry& registry, bool enabled,
                                                        std::uint32_t options);

// Once per user: removes a forced "GpuPreference=2;" for the game's executable and marks the
// review done. True when a preference was removed or shortened.
std::expected<bool, LaunchError> apply_gpu_preference(platform::Registry& registry,
                                                      const std::filesystem::path& installation);

struct GameCommand {
  std::filesystem::path program;            // the installation folder joined with samp.exe
  std::filesystem::path working_directory;  // the installation folder as given
  std::vector<std::string> arguments;       // "host:port", "-n<nickname>"; never the launch pass
};

std::expected<GameCommand, LaunchError> build_game_command(const std::filesystem::path& installation,
                                                           std::string_view host, std::uint16_t port,
                                                           std::string_view nickname, const LaunchToken& authorization,
                                                           security::UtcInstant now);

// Starts the command's samp.exe (canonical, inside the canonical folder, named samp.exe).
std::expected<platform::StartedProcess, LaunchError> start_game_process(const GameCommand& command);

}  // namespace quenmar::launcher::launch
