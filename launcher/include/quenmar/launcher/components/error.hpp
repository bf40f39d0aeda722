// The failures of the components commands, each shown to the page as its bare code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenmar::launcher::components {

enum class ComponentsError : std::uint8_t {
  ConfigurationInvalid = 0,
  CheckFailed = 1,
  DownloadFailed = 2,
  IntegrityFailed = 3,
  SignatureInvalid = 4,
  ElevationCancelled = 5,
  InstallFailed = 6,
  Busy = 7,
};

// "COMPONENTS_CONFIGURATION_INVALID" and so on; never a detail behind it.
std::string_view error_code(ComponentsError error);
inline std::string to_string(ComponentsError error) { return std::string(error_code(error)); }

}  // namespace quenmar::launcher::components
