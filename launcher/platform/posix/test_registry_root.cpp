#include "quenmar/launcher/platform/test_registry_root.hpp"

namespace quenmar::launcher::platform {

// The registry file is in the launcher's own data folder here, private to each test's home.
void use_test_registry_root() {}

}  // namespace quenmar::launcher::platform
