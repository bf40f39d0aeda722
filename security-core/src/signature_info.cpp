/*
 * Turns signature details into JSON, with the state as upper-case text and an absent publisher or
 * thumbprint written as null rather than left out.
 */
#include "quenmar/security/signature_info.hpp"

namespace quenmar::security {

std::string_view signature_state_text(SignatureState state) {
  switch (state) {
    case SignatureState::Valid: return "VALID";
    case SignatureState::Invalid: return "INVALID";
    case SignatureState::Unsigned: return "UNSIGNED";
    case SignatureState::Unavailable: return "UNAVAILABLE";
  }
  // Reached only by a value outside the enumerators, which then reads as invalid.
  return "INVALID";
}

void to_json(nlohmann::ordered_json& json, const SignatureInfo& info) {
  json = nlohmann::ordered_json::object();
  json["state"] = signature_state_text(info.state);
  json["publisher"] = info.publisher ? nlohmann::ordered_json(*info.publisher) : nlohmann::ordered_json();
  json["thumbprint"] = info.thumbprint ? nlohmann::ordered_json(*info.thumbprint) : nlohmann::ordered_json();
}

}  // namespace quenmar::security
