// Test builds only: with the presence log setting naming a file (platform/test_settings.hpp), every
// value the presence takes is appended to it as one JSON line {"mode": "Off" | "InLauncher" | "Playing",
// "start": n}, so black-box tests see what the launcher would show on Discord.
#pragma once

#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher {

// Starts the recorder on the blocking pool when the test settings ask for it; it
// ends when the application's state is gone.
void start_presence_probe(shell::AppHandle& app);

}  // namespace quenmar::launcher
