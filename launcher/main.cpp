#include "launcher/lib/run.hpp"

int main(int argc, char** argv) {
  return quenmar::launcher::launcher_main(argc, argv, quenmar::launcher::ShellKind::Window);
}
