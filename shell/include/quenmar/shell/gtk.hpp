// The GTK back end: the real window with a WebKitGTK web view showing the embedded page.
#pragma once

#include <expected>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell::gtk {

// Creates the context's windows, initialises the plug-ins, runs the set-up hook on the main
// thread (before the page can call anything), then runs the GTK main loop until the last
// window closes. Returns 0, or the error that stopped the application.
std::expected<int, ShellError> run(Builder& builder, AppContext context);

}  // namespace quenmar::shell::gtk
