#include "quenmar/launcher/game_package/error.hpp"

#include <array>
#include <utility>

namespace quenmar::launcher::game_package {

namespace {

constexpr std::array<std::string_view, 17> kNames{
    "CONFIGURATION_INVALID", "UNAVAILABLE",   "MANIFEST_INVALID",
    "SIGNATURE_INVALID",     "ROLLBACK",      "DOWNLOAD_FAILED",
    "INTEGRITY_FAILED",      "DISK_FULL",     "GAME_RUNNING",
    "TARGET_INVALID",        "NOT_INSTALLED", "BUSY",
    "CONFIRMATION_REQUIRED", "ACCESS_DENIED", "IN_USE",
    "WRITE_FAILED",          "REMOVED",
};

}  // namespace

GamePackageError::GamePackageError(Kind kind, std::string path) : kind_(kind) {
  if (carries_path(kind)) path_ = std::move(path);
}

std::string_view game_package_error_name(GamePackageError::Kind kind) {
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string GamePackageError::code() const { return "GAME_PACKAGE_" + std::string(game_package_error_name(kind_)); }

std::string GamePackageError::to_string() const {
  if (!carries_path(kind_)) return code();
  return code() + ":" + path_;
}

}  // namespace quenmar::launcher::game_package
