// The signed package manifest from the downloads server: the download of its bytes, and the
// fetch that verifies them (or, while the server cannot be reached, the envelope accepted last
// time) and moves the anti-rollback floor.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/launcher/game_package/manifest.hpp"
#include "quenmar/launcher/game_package/package_state.hpp"

namespace quenmar::launcher::game_package {

inline constexpr std::string_view kPackageManifestFile = "juego.json";
// A body of exactly this many bytes is read; one byte more is refused before it is held.
inline constexpr std::size_t kPackageManifestLimit = 8'388'608;

// The downloads client on the game package's folder ("/juego/") with the downloads profile;
// CONFIGURATION_INVALID when the build's address cannot be used.
std::expected<api::DownloadClient, GamePackageError> new_package_download_client(std::string_view launcher_version);
std::expected<api::DownloadClient, GamePackageError> new_package_download_client(std::string_view base_url,
                                                                                 std::string_view launcher_version);

// How the download of the manifest's bytes ended.
enum class ManifestDownloadFailure {
  AddressInvalid,  // "juego.json" cannot be resolved against the base
  Unavailable,     // no reply, a status outside 200..299, or the body broke off
  TooLarge,        // more than kPackageManifestLimit bytes
};

// GET juego.json with Cache-Control "no-cache", the body read up to the limit.
std::expected<std::string, ManifestDownloadFailure> download_package_manifest(const api::DownloadClient& client);

// Downloads and verifies the manifest with `state.max_version` as the lowest acceptable
// version; when the server is unavailable, verifies the stored envelope instead. On success
// the floor rises to the manifest's version and the envelope is stored in `state` (the caller
// saves it); on failure `state` is unchanged.
std::expected<VerifiedPackageManifest, GamePackageError> fetch_package_manifest(const api::DownloadClient& client,
                                                                                const PackageKeyRing& keys,
                                                                                PackageState& state);

}  // namespace quenmar::launcher::game_package
