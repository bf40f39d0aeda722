// The detection records of the last game-folder scan, as the security server receives them.
#pragma once

#include <string>

namespace quenmar::launcher::state {

struct DetectionRecord {
  std::string kind;
  std::string path;
  std::string sha256;
};

}  // namespace quenmar::launcher::state
