// Process entry and application start.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher {

// The exact first argument that selects the components helper mode.
inline constexpr std::string_view kComponentsSwitch = "--quenmar-componentes";

// The arguments after the switch when the first argument (after the program path) is exactly
// the switch, byte for byte; nothing when the launcher is to run as the application.
std::optional<std::vector<std::string>> helper_arguments(std::span<const std::string> argv);

// Reads the command line: nothing when the launcher is to run as the application, or the
// exit status of the completed helper run.
std::optional<int> parse_helper_mode(std::span<const std::string> argv);

// A shell back end: runs the built application on the main thread (the window, or the
// headless driver) and gives its exit status.
using ShellBackend = std::expected<int, shell::ShellError> (*)(shell::Builder&, shell::AppContext);

// Builds and runs the application; gives the process exit status.
int run_app(ShellBackend backend);

// The process entry: helper mode or the application.
int launcher_main(int argc, char** argv, ShellBackend backend);

}  // namespace quenmar::launcher
