#include <cstdio>

#include "quenmar/shell/dialog.hpp"

namespace quenmar::shell {

// No window back end is built for Windows yet: the reason goes to standard error.
void show_startup_error(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace quenmar::shell
