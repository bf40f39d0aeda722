#include "quenmar/launcher/platform/command_line.hpp"

namespace quenmar::launcher::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace quenmar::launcher::platform
