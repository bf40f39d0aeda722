// A verified launcher update waiting to be installed: the updater's record, kept whole for its
// download and install, and the signed metadata that vouched for it.
#pragma once

#include "quenmar/launcher/updater/metadata.hpp"
#include "quenmar/shell/plugins.hpp"

namespace quenmar::launcher::updater {

struct PendingUpdate {
  shell::UpdateRecord update;
  UpdateMetadata metadata;
};

}  // namespace quenmar::launcher::updater
