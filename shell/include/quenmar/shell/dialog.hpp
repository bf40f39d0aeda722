// Reporting a failed start-up to the player.
#pragma once

#include <string>

namespace quenmar::shell {

// A native message dialog when the GTK back end is linked and a display is available (the
// call returns when the player closes it); otherwise the text goes to standard error.
void show_startup_error(const std::string& title, const std::string& message);

}  // namespace quenmar::shell
