// How every call of the security API judges the server's answer: no answer or a server-side
// failure means the server is unavailable, any other status outside 2xx means it refused. The
// codes here are the command errors the page sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/api/http.hpp"

namespace quenmar::launcher::api {

// "SECURITY_API_CONFIGURATION_INVALID", "SECURITY_SERVER_UNAVAILABLE",
// "SECURITY_SESSION_REJECTED" or "SECURITY_RESPONSE_INVALID".
std::string_view security_api_error_text(SecurityApiError error);
// The kind's name as the logs write it: "Configuration", "Unavailable", "Rejected",
// "InvalidResponse".
std::string_view security_api_error_name(SecurityApiError error);

// A client that could not be built becomes its code text; a client passes through.
std::expected<SecurityApiClient, std::string> security_api_error_code(
    std::expected<SecurityApiClient, SecurityApiError> client);

// Success for 200 to 299; otherwise the WARN "security API refused the request" with the
// status, then Unavailable for 500 to 599 and Rejected for anything else.
std::expected<void, SecurityApiError> check_security_status(std::uint16_t status);

// The WARN "security API unreachable" with `timeout` and `connect`, then Unavailable. The
// error itself goes no further.
SecurityApiError map_security_transport_error(TransportError error);

// A failed security session exchange during a launch.
struct SecuritySessionError {
  enum class Kind {
    Client,                // one of the session's calls failed (`client` says how)
    InvalidSession,        // the created session is not usable
    InvalidAuthorization,  // the launch authorization is missing or already expired
    NotVerified,           // the server accepted the first report of a failed scan
  };
  Kind kind = Kind::Client;
  SecurityApiError client = SecurityApiError::Configuration;

  static SecuritySessionError from(SecurityApiError error) { return {Kind::Client, error}; }
};

// "SECURITY_SESSION_FAILED" (whatever the client error), "SECURITY_SESSION_INVALID",
// "LAUNCH_AUTHORIZATION_EXPIRED" or "GAME_NOT_VERIFIED".
std::string_view security_session_error_text(const SecuritySessionError& error);
// "Client(Unavailable)", "InvalidSession", "InvalidAuthorization", "NotVerified".
std::string security_session_error_log(const SecuritySessionError& error);

}  // namespace quenmar::launcher::api
