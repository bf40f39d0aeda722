#include "quenmar/launcher/state/nickname.hpp"

#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::state {

namespace {

bool is_nickname_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> valid_nickname(const std::string& argument) {
  std::string trimmed(security::unicode_trim(argument));
  if (trimmed.size() < 3 || trimmed.size() > 24) return std::nullopt;
  for (unsigned char c : trimmed)
    if (!is_nickname_byte(c)) return std::nullopt;
  return trimmed;
}

}  // namespace quenmar::launcher::state
