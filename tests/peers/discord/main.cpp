// Stand-in Discord client: listens where the launcher looks for Discord (a socket
// <folder>/discord-ipc-<index> on Linux, the named pipe <folder>\discord-ipc-<index> on
// Windows), answers handshakes and activity commands from a JSON script and logs every frame
// and connection with its time. See README.md.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "dialogue.hpp"

int main(int argc, char** argv) {
  using namespace quenmar::peers::discord;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value of " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--script")
      options.script = next();
    else if (arg == "--log")
      options.log = next();
    else if (arg == "--port-file")
      options.port_file = next();
    else if (arg == "--folder")
      options.folder = next();
    else if (arg == "--orders")
      options.orders = next();
    else if (arg == "--index")
      options.index = std::stoi(next());
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }
  if (options.folder.empty()) {
    std::cerr << "--folder is required\n";
    return 2;
  }

  Json script = Json::object();
  if (!options.script.empty()) {
    std::ifstream in(options.script);
    script = Json::parse(in, nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      std::cerr << "the script is not a JSON object\n";
      return 2;
    }
  }
  Dialogue dialogue(std::move(script), options.log);
  return serve(options, dialogue);
}
