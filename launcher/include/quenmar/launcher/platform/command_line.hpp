// The arguments the process was started with, as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

namespace quenmar::launcher::platform {

// argv[0] first. Here the bytes of argv; on Windows the wide command line split by the system's
// rules and converted to UTF-8 (argv there is in the ANSI code page, which cannot hold every
// name).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace quenmar::launcher::platform
