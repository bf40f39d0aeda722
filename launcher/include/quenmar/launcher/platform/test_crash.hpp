// The test build's way to kill the launcher at a chosen step of a file operation, to show what
// a player's PC keeps after a crash or a power cut there. Each step that changes a file calls
// `crash_point` first. QUENMAR_TEST_CRASH_LOG names a file that gets one line per step reached
// ("<n> <step> <path>"); with QUENMAR_TEST_CRASH_AT set to n the process kills itself (SIGKILL,
// nothing is flushed or closed) when it reaches the n-th step. Steps are counted from the start
// of the process. Without the variables, and outside the test build, nothing happens.
#pragma once

#include <filesystem>
#include <string_view>

namespace quenmar::launcher::platform {

inline constexpr std::string_view kTestCrashAtVariable = "QUENMAR_TEST_CRASH_AT";
inline constexpr std::string_view kTestCrashLogVariable = "QUENMAR_TEST_CRASH_LOG";

// Ends this process at once, the way a kill -9 ends it: no destructors, no exit handlers, no
// buffers flushed, no files closed in order. A waiting parent sees 137 (killed by SIGKILL on
// Linux, the exit status 137 on Windows).
[[noreturn]] void end_as_killed();

#ifdef QUENMAR_TEST_ENDPOINTS
void crash_point(std::string_view step, const std::filesystem::path& path);
#else
inline void crash_point(std::string_view, const std::filesystem::path&) {}
#endif

}  // namespace quenmar::launcher::platform
