// The test build's way to kill the launcher at a chosen step of a file operation, to show what
// a player's PC keeps after a crash or a power cut there. Each step that changes a file calls
// `crash_point` first. The crash log setting (see platform/test_settings.hpp) names a file that gets
// one line per step reached ("<n> <step> <path>"); with the crash step setting at n the process
// kills itself (SIGKILL, nothing is flushed or closed) when it reaches the n-th step. Steps are
// counted from the start of the process. Without the settings, and outside the test build,
// nothing happens.
#pragma once

#include <filesystem>
#include <string_view>

namespace quenmar::launcher::platform {

// Ends this process at once, the way a kill -9 ends it: no destructors, no exit handlers, no
// buffers flushed, no files closed in order. A waiting parent sees 137 (killed by SIGKILL on
// Linux, the exit status 137 on Windows).
[[noreturn]] void end_as_killed();

void crash_point(std::string_view step, const std::filesystem::path& path);

}  // namespace quenmar::launcher::platform
