// The keys the registry store opens its hives from: the predefined ones, or in a test build
// the private root that use_registry_root() set up.
#pragma once

#include <windows.h>

#include "quenmar/launcher/platform/registry.hpp"

namespace quenmar::launcher::platform::windows_registry {

HKEY root_of(RegistryHive hive);

}  // namespace quenmar::launcher::platform::windows_registry
