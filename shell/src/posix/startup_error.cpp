#include <cstdio>

#include "quenmar/shell/dialog.hpp"

namespace quenmar::shell {

// Without the GTK back end there is no dialog; its own definition replaces this one.
__attribute__((weak)) void show_startup_error(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace quenmar::shell
