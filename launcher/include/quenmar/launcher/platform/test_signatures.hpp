// The test build's stand-in for the system's Authenticode check. When QUENMAR_TEST_SIGNATURES
// names a file, every signature check in the process asks that file: one line per trusted
// file, its SHA-256 (64 lower-case hexadecimal digits), a blank and the signer's name; the name
// "-" makes the signature one that does not verify. A file whose digest is not listed is
// unsigned. The list is read again on every check. Without the variable nothing changes.
#pragma once

#include <string_view>

namespace quenmar::launcher::platform {

inline constexpr std::string_view kTestSignaturesVariable = "QUENMAR_TEST_SIGNATURES";

// Plugs the scripted check in (test build only; elsewhere it does nothing).
void install_test_signature_verifier();

}  // namespace quenmar::launcher::platform
