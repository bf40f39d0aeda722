// The stand-in gta_sa.exe: logs its start and runs until it is ended or its lifetime is over.
#include "common.hpp"

int main(int argc, char** argv) {
  quenmar::standin::log_start("gta_sa.exe", argc, argv);
  std::this_thread::sleep_for(quenmar::standin::lifetime());
  return 0;
}
