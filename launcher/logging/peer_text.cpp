#include "quenmar/launcher/logging/peer_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace quenmar::launcher::logging {

namespace {

// Decodes one UTF-8 character at `at`; its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view bytes, std::size_t at, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kMinimum[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string peer_text(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t code_point = 0;
    std::size_t length = decode(bytes, at, code_point);
    std::string piece;
    if (length == 0) {
      piece = "\xEF\xBF\xBD";
      length = 1;
    } else if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      piece = fmt::format("\\x{:02X}", code_point);
    } else {
      piece.assign(bytes.substr(at, length));
    }
    if (out.size() + piece.size() > limit) {
      out += fmt::format("... ({} bytes)", bytes.size());
      return out;
    }
    out += piece;
    at += length;
  }
  return out;
}

}  // namespace quenmar::launcher::logging
