#include "quenmar/launcher/components/error.hpp"

namespace quenmar::launcher::components {

std::string_view error_code(ComponentsError error) {
  switch (error) {
    case ComponentsError::ConfigurationInvalid: return "COMPONENTS_CONFIGURATION_INVALID";
    case ComponentsError::CheckFailed: return "COMPONENTS_CHECK_FAILED";
    case ComponentsError::DownloadFailed: return "COMPONENTS_DOWNLOAD_FAILED";
    case ComponentsError::IntegrityFailed: return "COMPONENTS_INTEGRITY_FAILED";
    case ComponentsError::SignatureInvalid: return "COMPONENTS_SIGNATURE_INVALID";
    case ComponentsError::ElevationCancelled: return "COMPONENTS_ELEVATION_CANCELLED";
    case ComponentsError::InstallFailed: return "COMPONENTS_INSTALL_FAILED";
    case ComponentsError::Busy: return "COMPONENTS_BUSY";
  }
  return "COMPONENTS_INSTALL_FAILED";
}

}  // namespace quenmar::launcher::components
