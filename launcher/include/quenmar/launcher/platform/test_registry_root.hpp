// The test build's way to give one launcher process a registry of its own on Windows, where all
// programs of a PC (or of a Wine prefix) share one: QUENMAR_TEST_REGISTRY_ROOT names a key under
// HKEY_CURRENT_USER, and the launcher's registry calls take its sub-keys "HKEY_CURRENT_USER" and
// "HKEY_LOCAL_MACHINE" (created when missing) for the two hives. The calls stay those it makes
// on a player's PC; the system's own libraries in the process keep the real hives. Elsewhere, without the variable and
// outside the test build, nothing happens.
#pragma once

#include <string_view>

namespace quenmar::launcher::platform {

inline constexpr std::string_view kTestRegistryRootVariable = "QUENMAR_TEST_REGISTRY_ROOT";

// Called once at start-up, before the registry is first read.
void use_test_registry_root();

}  // namespace quenmar::launcher::platform
