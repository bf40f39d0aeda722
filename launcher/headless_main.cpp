// The launcher without a window: commands as JSON lines on standard input, answers and
// events as JSON lines on standard output. Used by the black-box tests and scripts.
#include "quenmar/launcher/lib/run.hpp"
#include "quenmar/shell/headless.hpp"

int main(int argc, char** argv) {
  // Before anything opens a file that could take a closed standard descriptor's number.
  quenmar::shell::headless::secure_standard_descriptors();
  return quenmar::launcher::launcher_main(argc, argv, quenmar::shell::headless::run);
}
