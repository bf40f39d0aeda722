// A verified launcher update waiting to be installed. AppState holds it, so it lives with the
// state, together with the record of the signed metadata it carries; the updater fills and
// reads it (quenmar/launcher/updater/metadata.hpp reads and proves the metadata).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quenmar/shell/plugins.hpp"

namespace quenmar::launcher::updater {

// The largest installer the launcher downloads, and the limit of `artifactSize`.
inline constexpr std::uint64_t kArtifactMaxBytes = 512ull * 1024 * 1024;

// The launcher's own signed description of an offered update.
struct UpdateMetadata {
  std::uint32_t schema_version = 0;
  std::string version;
  std::string minimum_launcher_version;
  std::string issued_at;
  std::string expires_at;
  std::string artifact_url;
  std::string artifact_sha256;
  std::string updater_signature;
  // The installer's exact size in bytes (`artifactSize`, optional): the download is cut off
  // as soon as more arrives. Without it the download is bounded by kArtifactMaxBytes.
  std::optional<std::uint64_t> artifact_size;

  std::uint64_t download_limit() const { return artifact_size.value_or(kArtifactMaxBytes); }
};

// The updater's record, kept whole for its download and install, and the verified metadata
// that vouched for it.
struct PendingUpdate {
  shell::UpdateRecord update;
  UpdateMetadata metadata;
};

}  // namespace quenmar::launcher::updater
