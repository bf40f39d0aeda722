#include "quenmar/launcher/lib/run.hpp"
#include "quenmar/shell/gtk.hpp"

int main(int argc, char** argv) {
  return quenmar::launcher::launcher_main(argc, argv,
                                          [](quenmar::shell::Builder& builder, quenmar::shell::AppContext context) {
                                            return quenmar::shell::gtk::run(builder, std::move(context));
                                          });
}
