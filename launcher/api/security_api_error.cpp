#include "quenmar/launcher/api/security_api_error.hpp"

#include <utility>

#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::api {

namespace {
constexpr std::string_view kTarget = "quenmar_launcher::api::client";
}

std::string_view security_api_error_text(SecurityApiError error) {
  switch (error) {
    case SecurityApiError::Configuration: return "SECURITY_API_CONFIGURATION_INVALID";
    case SecurityApiError::Unavailable: return "SECURITY_SERVER_UNAVAILABLE";
    case SecurityApiError::Rejected: return "SECURITY_SESSION_REJECTED";
    case SecurityApiError::InvalidResponse: return "SECURITY_RESPONSE_INVALID";
  }
  return "SECURITY_API_CONFIGURATION_INVALID";
}

std::string_view security_api_error_name(SecurityApiError error) {
  switch (error) {
    case SecurityApiError::Configuration: return "Configuration";
    case SecurityApiError::Unavailable: return "Unavailable";
    case SecurityApiError::Rejected: return "Rejected";
    case SecurityApiError::InvalidResponse: return "InvalidResponse";
  }
  return "Configuration";
}

std::expected<SecurityApiClient, std::string> security_api_error_code(
    std::expected<SecurityApiClient, SecurityApiError> client) {
  if (!client) return std::unexpected(std::string(security_api_error_text(client.error())));
  return std::move(*client);
}

std::expected<void, SecurityApiError> check_security_status(std::uint16_t status) {
  if (status >= 200 && status <= 299) return {};
  logging::warn(kTarget, "security API refused the request", {{"status", static_cast<unsigned>(status)}});
  if (status >= 500 && status <= 599) return std::unexpected(SecurityApiError::Unavailable);
  return std::unexpected(SecurityApiError::Rejected);
}

SecurityApiError map_security_transport_error(TransportError error) {
  logging::warn(kTarget, "security API unreachable", {{"timeout", error.timeout}, {"connect", error.connect}});
  return SecurityApiError::Unavailable;
}

std::string_view security_session_error_text(const SecuritySessionError& error) {
  switch (error.kind) {
    case SecuritySessionError::Kind::Client: return "SECURITY_SESSION_FAILED";
    case SecuritySessionError::Kind::InvalidSession: return "SECURITY_SESSION_INVALID";
    case SecuritySessionError::Kind::InvalidAuthorization: return "LAUNCH_AUTHORIZATION_EXPIRED";
    case SecuritySessionError::Kind::NotVerified: return "GAME_NOT_VERIFIED";
  }
  return "SECURITY_SESSION_FAILED";
}

std::string security_session_error_log(const SecuritySessionError& error) {
  switch (error.kind) {
    case SecuritySessionError::Kind::Client:
      return "Client(" + std::string(security_api_error_name(error.client)) + ")";
    case SecuritySessionError::Kind::InvalidSession: return "InvalidSession";
    case SecuritySessionError::Kind::InvalidAuthorization: return "InvalidAuthorization";
    case SecuritySessionError::Kind::NotVerified: return "NotVerified";
  }
  return "Client";
}

}  // namespace quenmar::launcher::api
