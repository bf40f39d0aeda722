// A verified launcher update waiting to be installed. AppState holds it, so it lives with the
// state; the updater fills and reads it.
#pragma once

#include <string>

namespace quenmar::launcher::updater {

struct PendingUpdate {
  std::string version;
  std::string payload_sha256;
};

}  // namespace quenmar::launcher::updater
