// Strict base64url without padding, as the signed documents carry their payloads,
// signatures and public keys: every byte string has exactly one accepted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenmar::security {

// Decodes URL-safe base64 with no padding. Refuses '=', '+', '/', white space, a final
// group of one character and non-zero bits beyond the last byte. The empty text gives no bytes.
std::optional<std::string> base64url_decode(std::string_view text);

// Writes the shortest unpadded URL-safe text of the bytes (32 bytes: 43 characters).
std::string base64url_encode(std::string_view bytes);

}  // namespace quenmar::security
