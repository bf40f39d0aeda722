// The Authenticode summary of a file as the scanner and the reports speak of it: whether the
// system trusts its signature and, when it does, who signed it. The check that produces it
// belongs to the platform library (windows-security), which builds on this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenmar::security {

enum class SignatureState : std::uint8_t { Valid = 0, Invalid = 1, Unsigned = 2, Unavailable = 3 };

// "VALID", "INVALID", "UNSIGNED" or "UNAVAILABLE".
std::string_view signature_state_text(SignatureState state);

struct SignatureInfo {
  SignatureState state = SignatureState::Unavailable;
  std::optional<std::string> publisher;   // signer certificate's simple display name; only when valid
  std::optional<std::string> thumbprint;  // signer certificate's SHA-1, upper-case hex; only when valid

  friend bool operator==(const SignatureInfo&, const SignatureInfo&) = default;
};

// {"state": ..., "publisher": ... or null, "thumbprint": ... or null}, in that order.
void to_json(nlohmann::ordered_json& json, const SignatureInfo& info);

}  // namespace quenmar::security
