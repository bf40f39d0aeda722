// Every setting the test build takes from its environment, in one place. The launcher reads them
// once, at start-up (`load_test_settings`, from `launcher_main`), into one `TestSettings` value;
// the seams of the product (the servers, the wait clock, the file layers, the signature check,
// the elevation, Discord's folder, the registry and the Windows folders) ask that value and
// never the environment. A release build reads none of them: its `test_settings()` is always
// the empty value, so nothing at run time changes a server, a key or a hook there.
//
// The settings and what each does (each takes effect only when set and not empty, but for the
// few that say otherwise in TestSettings below):
//
//   Servers and time-outs
//   QUENMAR_TEST_SERVER          the base address of all three servers (accounts, security,
//                                downloads; default https://127.0.0.1:47443), so that parallel
//                                tests use their own stand-in's port.
//   QUENMAR_TEST_TIMEOUT_SCALE   a number above 0 and at most 1 that multiplies the HTTP
//                                time-outs, the update check's and the helper's installer
//                                time-out; other values leave them as they are.
//   QUENMAR_TEST_GAME_SERVER     "host:port" (or a bare host, which keeps port 7777) of the game
//                                server the status query and the launch use (default
//                                127.0.0.1:7777).
//   QUENMAR_TEST_COMPONENT_CATALOG  a file holding the components catalogue in place of the
//                                built-in test catalogue (the Windows build's stand-in installers
//                                are built programs; the build writes their sizes and digests).
//
//   Time
//   QUENMAR_TEST_CLOCK_RATE      a positive number: the process's wait clock runs that many times
//                                as fast as real time (see clock/wait_clock.hpp).
//   QUENMAR_TEST_VIRTUAL_TIME    "1": the launch's waits and the running session's timers run on
//                                virtual clocks that pause 1 ms of real time per sleep.
//
//   Crashes and file faults
//   QUENMAR_TEST_CRASH_LOG       a file that gets one line per file step reached ("<n> <step>
//                                <path>", see platform/test_crash.hpp).
//   QUENMAR_TEST_CRASH_AT        n: the process kills itself at the n-th such step.
//   QUENMAR_TEST_PACKAGE_CRASH   "<step>" or "<step>:<n>": a package run ends the process at once
//                                the n-th time it reaches that step (see
//                                game_package/test_hooks.hpp).
//   QUENMAR_TEST_OTHER_VOLUME    a folder that counts as lying on another volume: a package
//                                rename into or out of it fails as between two volumes.
//   QUENMAR_TEST_FILES_IN_USE    a file listing absolute paths (one a line, read at every call)
//                                that count as held open by another program without write or
//                                delete sharing (see mods/files.hpp).
//
//   Game checks and presence
//   QUENMAR_TEST_RUNTIME_CHECKS  a script for the checks of the running game (see
//                                launch/runtime_checks.hpp, `scripted_runtime_checks`).
//   QUENMAR_TEST_PRESENCE_LOG    a file that gets every value the presence takes as one JSON
//                                line (see lib/presence_probe.hpp).
//   QUENMAR_TEST_DISCORD_FOLDER  the folder of Discord's sockets, so that each black-box test has
//                                a Discord of its own.
//
//   Signatures and elevation
//   QUENMAR_TEST_SIGNATURES      a file listing trusted files by SHA-256 and signer, which every
//                                signature check asks (see platform/test_signatures.hpp).
//   QUENMAR_TEST_ELEVATION       the player's answer to the elevation prompt: "declined",
//                                "failed" or "program:<path>" (see platform/elevation.hpp).
//
//   Windows only
//   QUENMAR_TEST_WINDOWS_DIRECTORY  the Windows folder (and its SysWOW64, System32 and Temp), so
//                                that tests side by side in one Wine prefix install into their own.
//   QUENMAR_TEST_REGISTRY_ROOT   a key under HKEY_CURRENT_USER whose sub-keys stand for the two
//                                hives the launcher's own registry calls use (see
//                                platform/test_registry_root.hpp).
//   QUENMAR_TEST_USER_PROFILE    the profile folder, whose AppData holds the per-user folders.
//
// Read by the stand-in programs of the tests, not by the launcher (listed here so that the list
// is whole; see tests/peers/components/README.md): QUENMAR_TEST_INSTALLER_LOG,
// QUENMAR_TEST_INSTALLER_FAIL, QUENMAR_TEST_INSTALLER_HANG, QUENMAR_TEST_VERSIONED_DLL,
// QUENMAR_TEST_HELPER_ARGS, QUENMAR_TEST_HELPER_EXIT, QUENMAR_TEST_HELPER_REPORT.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher {

inline constexpr std::string_view kTestServerVariable = "QUENMAR_TEST_SERVER";
inline constexpr std::string_view kTestTimeoutScaleVariable = "QUENMAR_TEST_TIMEOUT_SCALE";
inline constexpr std::string_view kTestGameServerVariable = "QUENMAR_TEST_GAME_SERVER";
inline constexpr std::string_view kTestComponentCatalogVariable = "QUENMAR_TEST_COMPONENT_CATALOG";
inline constexpr std::string_view kTestClockRateVariable = "QUENMAR_TEST_CLOCK_RATE";
inline constexpr std::string_view kTestVirtualTimeVariable = "QUENMAR_TEST_VIRTUAL_TIME";
inline constexpr std::string_view kTestCrashLogVariable = "QUENMAR_TEST_CRASH_LOG";
inline constexpr std::string_view kTestCrashAtVariable = "QUENMAR_TEST_CRASH_AT";
inline constexpr std::string_view kTestPackageCrashVariable = "QUENMAR_TEST_PACKAGE_CRASH";
inline constexpr std::string_view kTestOtherVolumeVariable = "QUENMAR_TEST_OTHER_VOLUME";
inline constexpr std::string_view kTestFilesInUseVariable = "QUENMAR_TEST_FILES_IN_USE";
inline constexpr std::string_view kTestRuntimeChecksVariable = "QUENMAR_TEST_RUNTIME_CHECKS";
inline constexpr std::string_view kTestPresenceLogVariable = "QUENMAR_TEST_PRESENCE_LOG";
inline constexpr std::string_view kTestDiscordFolderVariable = "QUENMAR_TEST_DISCORD_FOLDER";
inline constexpr std::string_view kTestSignaturesVariable = "QUENMAR_TEST_SIGNATURES";
inline constexpr std::string_view kTestElevationVariable = "QUENMAR_TEST_ELEVATION";
inline constexpr std::string_view kTestWindowsDirectoryVariable = "QUENMAR_TEST_WINDOWS_DIRECTORY";
inline constexpr std::string_view kTestRegistryRootVariable = "QUENMAR_TEST_REGISTRY_ROOT";
inline constexpr std::string_view kTestUserProfileVariable = "QUENMAR_TEST_USER_PROFILE";

// The settings as read; a field is empty when its variable is not set (or is empty, see above).
struct TestSettings {
  std::optional<std::string> server;
  std::optional<double> timeout_scale;  // only a value above 0 and at most 1
  std::optional<std::string> game_server;
  std::optional<std::string> component_catalog;  // UTF-8 path
  std::optional<double> clock_rate;              // only a finite value above 0
  bool virtual_time = false;
  std::optional<std::string> crash_log;  // set even when empty: the steps are then counted only
  long crash_at = 0;                     // 0: none
  std::string package_crash;             // empty: none
  std::optional<std::string> other_volume;
  std::optional<std::string> files_in_use;  // UTF-8 path
  std::optional<std::string> runtime_checks;
  std::optional<std::string> presence_log;    // UTF-8 path
  std::optional<std::string> discord_folder;  // UTF-8 path
  std::optional<std::string> signatures;
  std::optional<std::string> elevation;  // set even when empty (which answers nothing scripted)
  std::optional<std::filesystem::path> windows_directory;
  std::optional<std::filesystem::path> registry_root;
  std::optional<std::filesystem::path> user_profile;
};

// The settings in force: read on first use when `load_test_settings` has not run yet. Always the
// empty value in a release build.
std::shared_ptr<const TestSettings> test_settings();

// Reads the environment into the settings in force (test build; a release build reads nothing)
// and plugs in the hooks that take effect for the whole process: the scripted signature check
// and the profile folder. Called once at start-up; the unit tests call it again after they
// change a variable.
void load_test_settings();

}  // namespace quenmar::launcher
