// The list of files a scan examines: the scan roots walked under the game folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quenmar/security/error.hpp"
#include "quenmar/security/file_identity.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/game_path.hpp"

namespace quenmar::security {

// One file found by the walk.
struct ScanTarget {
  // Full path under the resolved game folder.
  std::filesystem::path path;
  // Path relative to the game folder, normalised.
  GameRelativePath relative;
  // Size in bytes as the listing reported it.
  std::uint64_t size = 0;
  // A link whose target is not a regular file (missing, a folder, a device, ...): the scan
  // cannot judge what the game would load through it.
  bool not_a_file = false;
};

struct WalkConfig {
  std::filesystem::path game_folder;
  // Root texts as the manifest writes them; "." is the game folder itself.
  std::vector<std::string> roots;
  // File extensions without the dot, compared ignoring ASCII letter case.
  std::vector<std::string> extensions;
  // Shares out the queries for the found files' metadata: runs the given work on several threads
  // at once and returns when every one of them has finished it. Without it the calling thread
  // asks for all of them. The result does not depend on it.
  std::function<void(const std::function<void()>&)> share_out = nullptr;
  // Regular files are listed without asking for their metadata (WalkedFile::looked is false and
  // its facts 0), for a caller of walk_scan_roots_compact that looks at them itself. Links are
  // looked at as always.
  bool defer_file_looks = false;
  // Up to this many listed folders are kept open in WalkedFiles::held (walk_scan_roots_compact),
  // for a caller that looks at their files again.
  std::size_t hold_folders = 0;
};

// Every regular file under the roots whose extension is configured, ordered by `relative` (byte
// order) with one entry per relative path (the first one found wins). Links met inside a root are
// never entered; a link with a configured extension is listed with its target's metadata (its
// content is what the game would load), or marked `not_a_file` when the target is not a regular
// file. Roots that do not exist are skipped; unreadable folders and entries are skipped.
//
// Fails with Io when the game folder or an existing root cannot be resolved, with InvalidGamePath
// for an unsafe root text or a file whose relative path is refused, and with InvalidData
// "configured scan root escapes the game installation" for a root that resolves outside the game
// folder.
std::expected<std::vector<ScanTarget>, SecurityError> walk_scan_roots(const WalkConfig& config);

// A file the walk found, with what its listing learnt of it (of the file itself, or of a listed
// link's target): its last-write time, its identity and its last change. The scan takes these as its first look at a
// file the scan cache vouches for as listed.
struct ListedFile {
  ScanTarget target;
  std::uint64_t modified_unix_ms = 0;
  FileId identity = 0;
  std::uint64_t changed = 0;  // FileStatus::changed
};

// walk_scan_roots with those facts kept.
std::expected<std::vector<ListedFile>, SecurityError> walk_scan_roots_listed(const WalkConfig& config);

// The same files with their facts, each folder's path held once and each file by its folder and
// its own name: a file's full path is made only where it is needed.
struct WalkedFile {
  GameRelativePath relative;
  std::string name;          // as its folder lists it; empty for a root that names a file
  std::uint32_t folder = 0;  // in WalkedFiles::folders
  bool not_a_file = false;   // as ScanTarget::not_a_file
  // False for a regular file listed without its metadata (WalkConfig::defer_file_looks): the
  // facts below are then unknown (0) until the caller fills them in.
  bool looked = true;
  std::uint64_t size = 0;
  FileId identity = 0;
  std::uint64_t modified_unix_ms = 0;
  std::uint64_t changed = 0;
};

struct WalkedFiles {
  // Full paths as text (path_to_utf8); for a root that names a file, that file's own path.
  std::vector<std::string> folders;
  // By the same index, the folders kept open from their listing (WalkConfig::hold_folders); an
  // empty one, or none at that index, where the folder was not kept.
  std::vector<HeldFolder> held;
  std::vector<WalkedFile> files;  // ordered by `relative`, each once

  // The file's full path as text, into `out` (its room reused from file to file).
  void full_text(const WalkedFile& file, std::string& out) const;
  // The file's status now, as file_status gives it: relative to its folder where that is held,
  // else by its full path (made in `scratch`).
  std::expected<FileStatus, IoError> status_now(const WalkedFile& file, Links links, std::string& scratch) const;
  // The same as a path: what ScanTarget::path holds for the file.
  std::filesystem::path full_path(const WalkedFile& file) const;
};

std::expected<WalkedFiles, SecurityError> walk_scan_roots_compact(const WalkConfig& config);

}  // namespace quenmar::security
