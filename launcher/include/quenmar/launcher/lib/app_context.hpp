// The application context the launcher runs with: identity, the window, the page's content
// security policy and files, what the page may call of the shell, and the updater settings.
#pragma once

#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher {

inline constexpr const char* kProductName = "Quenmar Launcher";
inline constexpr const char* kIdentifier = "es.quenmarworld.launcher";

// The policy text, filled with the shell's asset and command-channel origins.
std::string content_security_policy();

// Built once at start-up (on a thread of its own) and never changed afterwards.
shell::AppContext build_app_context();

}  // namespace quenmar::launcher
