// The Authenticode check of a file, giving the summary of security-core's signature_info.hpp.
//
// The check belongs to the platform. On Windows it is WinVerifyTrust (no user interface,
// no revocation checks, only URLs already in the cache); elsewhere there is no such check, and
// every existing file is "UNAVAILABLE" until a verifier is plugged in with
// set_signature_verifier (tests plug in a scripted one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/signature_info.hpp"

namespace quenmar::security {

// What the platform's trust check says about one file, as the platform gives it.
struct TrustCheck {
  std::uint32_t status = 0;                              // 0: trusted; else the failure code
  std::optional<std::u16string> signer_name;             // simple display name, without its NUL
  std::optional<std::vector<std::uint8_t>> signer_sha1;  // the certificate's SHA-1 hash property
};

// Failure codes that mean "no signature here" rather than "a signature we do not trust".
inline constexpr std::uint32_t kTrustNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kTrustProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
inline constexpr std::uint32_t kTrustSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN

// Signer details longer than this are not a SHA-1 hash of anything and are dropped.
inline constexpr std::size_t kMaxThumbprintBytes = 128;

// The platform's signature check of an existing regular file. Called from many threads at once.
class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  virtual TrustCheck check(const std::filesystem::path& file) noexcept = 0;
};

// The system's own check: WinVerifyTrust on Windows; null where the system has none.
std::shared_ptr<SignatureVerifier> system_signature_verifier();

// Replaces the verifier every later verify_file_signature uses; null goes back to the system's.
void set_signature_verifier(std::shared_ptr<SignatureVerifier> verifier);

// Status 0 is "VALID"; the three no-signature codes are "UNSIGNED"; anything else "INVALID".
SignatureState signature_state_from_status(std::uint32_t status);

// The summary of a trust check: publisher and thumbprint only for "VALID", and only when the
// signer gave a non-empty name or a hash of 1 to kMaxThumbprintBytes bytes.
SignatureInfo summarize_trust_check(const TrustCheck& check);

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Never fails: a path that is not an existing regular file (links followed), or a platform
// without a verifier, gives "UNAVAILABLE". Blocking and potentially slow (the check hashes the
// whole file).
SignatureInfo verify_file_signature(const std::filesystem::path& path);

}  // namespace quenmar::security
