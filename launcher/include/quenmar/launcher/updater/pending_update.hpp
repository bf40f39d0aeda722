// A verified launcher update waiting to be installed.
#pragma once

#include <string>

namespace quenmar::launcher::updater {

struct PendingUpdate {
  std::string version;
  std::string payload_sha256;
};

}  // namespace quenmar::launcher::updater
