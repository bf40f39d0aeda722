// The one error type of the game package code. The page receives its text: the code alone,
// or for the four file errors the code, ':' and the package path of the file concerned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenmar::launcher::game_package {

class GamePackageError {
 public:
  // In this order; the last four carry the package path of a file ('/'-separated, possibly
  // empty).
  enum class Kind : std::uint8_t {
    CONFIGURATION_INVALID,
    UNAVAILABLE,
    MANIFEST_INVALID,
    SIGNATURE_INVALID,
    ROLLBACK,
    DOWNLOAD_FAILED,
    INTEGRITY_FAILED,
    DISK_FULL,
    GAME_RUNNING,
    TARGET_INVALID,
    NOT_INSTALLED,
    BUSY,
    CONFIRMATION_REQUIRED,
    ACCESS_DENIED,
    IN_USE,
    WRITE_FAILED,
    REMOVED,
  };

  // A variant without a path. For a file variant the path is empty.
  GamePackageError(Kind kind) : kind_(kind) {}  // NOLINT: a kind reads as its error
  // A file variant with its path; for the other variants the path is dropped.
  GamePackageError(Kind kind, std::string path);

  static bool carries_path(Kind kind) { return kind >= Kind::ACCESS_DENIED; }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

  // "GAME_PACKAGE_" and the variant's name, without the path.
  std::string code() const;
  // The text shown to the page: the code, and for a file variant ':' and the path.
  std::string to_string() const;

  friend bool operator==(const GamePackageError&, const GamePackageError&) = default;

 private:
  Kind kind_;
  std::string path_;
};

// The variant's name as the codes spell it ("MANIFEST_INVALID").
std::string_view game_package_error_name(GamePackageError::Kind kind);

}  // namespace quenmar::launcher::game_package
