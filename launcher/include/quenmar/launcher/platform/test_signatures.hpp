// The test build's stand-in for the system's Authenticode check (its signatures setting, see
// platform/test_settings.hpp). The list file holds one line per trusted file: its SHA-256 (64
// lower-case hexadecimal digits), a blank and the signer's name; the name "-" makes the
// signature one that does not verify. A file whose digest is not listed is unsigned. The list is
// read again on every check.
#pragma once

#include <string>

namespace quenmar::launcher::platform {

// Makes every signature check in the process ask the list in this file.
void use_signature_list(const std::string& list_file);

}  // namespace quenmar::launcher::platform
