// The security library's one error type.
#pragma once

#include <string>
#include <utility>

#include "quenmar/security/file_services.hpp"

namespace quenmar::security {

class SecurityError {
 public:
  enum class Kind { InvalidGamePath, Io, InvalidData };

  static SecurityError invalid_game_path(std::string input) {
    return SecurityError(Kind::InvalidGamePath, std::move(input));
  }
  static SecurityError io(std::string io_error) { return SecurityError(Kind::Io, std::move(io_error)); }
  static SecurityError io(const IoError& error) { return io(error.to_string()); }
  static SecurityError invalid_data(std::string code_or_message) {
    return SecurityError(Kind::InvalidData, std::move(code_or_message));
  }

  Kind kind() const { return kind_; }
  // The detail: the refused input, the I/O error text, or the code or message.
  const std::string& detail() const { return detail_; }

  // Display form, e.g. "security data is invalid: MANIFEST_EXPIRED".
  std::string to_string() const {
    switch (kind_) {
      case Kind::InvalidGamePath: return "path is not a safe game-relative path: " + detail_;
      case Kind::Io: return "file input/output failed: " + detail_;
      case Kind::InvalidData: return "security data is invalid: " + detail_;
    }
    return detail_;
  }

  friend bool operator==(const SecurityError&, const SecurityError&) = default;

 private:
  SecurityError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace quenmar::security
