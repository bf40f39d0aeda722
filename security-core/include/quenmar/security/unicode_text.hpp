// Unicode helpers on UTF-8 text that the launcher's readers of names and texts share.
#pragma once

#include <string>
#include <string_view>

namespace quenmar::security {

// The text without the Unicode white space (White_Space property, not only ASCII) at both
// ends. Stops at the first byte sequence that is not UTF-8 from either side, so such bytes
// are kept.
std::string_view unicode_trim(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, so a JSON writer
// never meets bytes it cannot write.
std::string lossy_utf8(std::string_view text);

// Whether the bytes are made of well-formed UTF-8 lead and continuation bytes (one to four
// bytes a character).
bool is_valid_utf8(std::string_view text);

}  // namespace quenmar::security
