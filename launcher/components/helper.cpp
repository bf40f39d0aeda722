#include "quenmar/launcher/components/helper.hpp"

namespace quenmar::launcher::components {

int run_components_helper(const std::vector<std::string>& arguments) {
  // The installers come with the components catalogue; until then every run is refused the
  // way a run without components is.
  (void)arguments;
  return kHelperUsageStatus;
}

}  // namespace quenmar::launcher::components
