// The nickname rule, shared by the nickname command and the sign-in (whose user name becomes
// the nickname).
#pragma once

#include <optional>
#include <string>

namespace quenmar::launcher::state {

// Trimmed of Unicode white space at both ends, then 3 to 24 of A-Z a-z 0-9 . _ ; nothing when
// the rest breaks the rule.
std::optional<std::string> valid_nickname(const std::string& argument);

}  // namespace quenmar::launcher::state
