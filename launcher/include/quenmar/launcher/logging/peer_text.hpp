// A peer's bytes made fit for a log field: a refusal body from Discord or a server may be up to
// 64 KiB of anything, so only its start goes to the log, as readable text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenmar::launcher::logging {

inline constexpr std::size_t kPeerTextLimit = 256;

// Invalid UTF-8 becomes U+FFFD, control characters (below U+0020, U+007F to U+009F) become
// "\xNN" (the code point), and the text is cut after `limit` bytes of output at a character
// boundary, followed by "... (N bytes)" with the length of the whole input.
std::string peer_text(std::string_view bytes, std::size_t limit = kPeerTextLimit);

}  // namespace quenmar::launcher::logging
