#include "quenmar/launcher/platform/test_registry_root.hpp"

namespace quenmar::launcher::platform {

// The registry file is in the launcher's own data folder here, private to each test's home.
void use_registry_root(const std::filesystem::path&) {}

}  // namespace quenmar::launcher::platform
