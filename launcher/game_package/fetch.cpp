#include "quenmar/launcher/game_package/fetch.hpp"

#include <utility>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/security/envelope.hpp"

namespace quenmar::launcher::game_package {

namespace {
using Kind = GamePackageError::Kind;
}  // namespace

std::expected<api::DownloadClient, GamePackageError> new_package_download_client(std::string_view launcher_version) {
  return new_package_download_client(api::game_package_base_url(), launcher_version);
}

std::expected<api::DownloadClient, GamePackageError> new_package_download_client(std::string_view base_url,
                                                                                 std::string_view launcher_version) {
  auto client = api::new_download_client(base_url, launcher_version);
  if (!client) return std::unexpected(GamePackageError(Kind::CONFIGURATION_INVALID));
  return std::move(*client);
}

std::expected<std::string, ManifestDownloadFailure> download_package_manifest(const api::DownloadClient& client) {
  auto url = client.resolve(kPackageManifestFile);
  if (!url) return std::unexpected(ManifestDownloadFailure::AddressInvalid);
  auto request = client.http.get(std::move(*url));
  request.header("Cache-Control", "no-cache");
  auto response = client.http.send(std::move(request));
  if (!response) return std::unexpected(ManifestDownloadFailure::Unavailable);
  if (response->status() < 200 || response->status() > 299) return std::unexpected(ManifestDownloadFailure::Unavailable);
  // Counted by the bytes that arrive, piece by piece; the announced length is not consulted.
  std::string body;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return std::unexpected(ManifestDownloadFailure::Unavailable);
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > kPackageManifestLimit) return std::unexpected(ManifestDownloadFailure::TooLarge);
    body += **chunk;
  }
  return body;
}

std::expected<VerifiedPackageManifest, GamePackageError> fetch_package_manifest(const api::DownloadClient& client,
                                                                                const PackageKeyRing& keys,
                                                                                PackageState& state) {
  std::expected<VerifiedPackageManifest, GamePackageError> verified = std::unexpected(GamePackageError(Kind::UNAVAILABLE));
  auto body = download_package_manifest(client);
  if (body) {
    verified = verify_signed_manifest(*body, keys, state.max_version);
  } else {
    switch (body.error()) {
      case ManifestDownloadFailure::AddressInvalid: return std::unexpected(GamePackageError(Kind::CONFIGURATION_INVALID));
      case ManifestDownloadFailure::TooLarge: return std::unexpected(GamePackageError(Kind::MANIFEST_INVALID));
      case ManifestDownloadFailure::Unavailable: break;
    }
    // Offline: the envelope accepted last time stands in, checked exactly as a download.
    if (!state.envelope) return std::unexpected(GamePackageError(Kind::UNAVAILABLE));
    auto encoded = security::encode_signed_envelope(*state.envelope);
    if (!encoded) return std::unexpected(GamePackageError(Kind::UNAVAILABLE));
    verified = verify_signed_manifest(*encoded, keys, state.max_version);
  }
  if (!verified) return verified;
  state.max_version = std::max(state.max_version, verified->manifest.package_version);
  state.envelope = verified->envelope;
  return verified;
}

}  // namespace quenmar::launcher::game_package
