// The file steps of an install or repair run: moving aside the files that must not stay
// (quarantine), putting each downloaded object at every path that needs it (placement), and
// confirming afterwards that the placed files are still there. Plus the two helpers all the
// game package's file work uses: joining a package path onto a folder and naming a file error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/launcher/game_package/retry_fs.hpp"
#include "quenmar/launcher/game_package/verify_cache.hpp"
#include "quenmar/launcher/platform/relative_paths.hpp"

namespace quenmar::launcher::game_package {

// Each '/'-separated piece of `relative` appended to `base` as one component; checks nothing.
using quenmar::launcher::join_relative_path;

// One file placement must leave in the game folder: its package path and the SHA-256 (64
// lower-case hexadecimal digits) of its content. Several items may share one digest.
struct ReplaceItem {
  std::string path;
  std::string sha256;
  friend bool operator==(const ReplaceItem&, const ReplaceItem&) = default;
};

// Appended to a destination's file name while its content is being copied in.
inline constexpr std::string_view kStagingSuffix = ".qmtmp";

// Beside the runs' quarantine folders (named by their time stamps, so never this name): where a
// file or folder is copied when the quarantine lies on another volume than the game folder,
// before it is renamed into the run's folder. Anything in it is a copy that never completed.
inline constexpr std::string_view kQuarantineCopyFolderName = ".copia-en-curso";
std::filesystem::path quarantine_copy_folder(const std::filesystem::path& quarantine_dir);

// Removes a file, a link (never what it points to) or a folder with everything in it; a path
// that is not there is success. Goes on past failures and gives the first.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path, PackageFiles& files);

// The error for a failed file operation on the file at `path` (a package path, possibly
// empty): in use (a sharing or lock violation; here a lock or lease another program holds, or
// a running executable), disk full (without the path), access denied, else write failed.
GamePackageError package_io_error(const IoError& error, std::string path);

// Moves each path of the game folder, in order, to the same path under the quarantine folder
// (".1", ".2", ... appended to the name when it is taken); a folder moves with everything in it.
// A path that does not exist is skipped; a link is deleted rather than moved. Onto another
// volume the move is a copy, completed aside and renamed into place, then a removal. Gives the paths handled, in order,
// or the first failure; what was moved before it stays moved.
std::expected<std::vector<std::string>, GamePackageError> quarantine_files(const std::filesystem::path& game_dir,
                                                                           const std::vector<std::string>& paths,
                                                                           const std::filesystem::path& quarantine_dir);
std::expected<std::vector<std::string>, GamePackageError> quarantine_files(const std::filesystem::path& game_dir,
                                                                           const std::vector<std::string>& paths,
                                                                           const std::filesystem::path& quarantine_dir,
                                                                           const security::Sleeper& sleep,
                                                                           PackageFiles& files);

// Told about each file placement has just put in place: its package path and the digest of
// the verified object it came from. The run records it in the folder's verification cache.
using PlacedFileRecorder = std::function<void(const std::string& path, const std::string& sha256)>;

// Puts the object named by each item's digest (a file of `object_dir`) at the item's path in
// the game folder, replacing what is there: copied through a staging file while later items
// still need the object, moved for its last use. Hands each placed file to `record`. Gives the
// placed paths in item order, or the first failure; files placed before it stay placed.
std::expected<std::vector<std::string>, GamePackageError> place_files(const std::filesystem::path& game_dir,
                                                                      const std::filesystem::path& object_dir,
                                                                      const std::vector<ReplaceItem>& items,
                                                                      const PlacedFileRecorder& record);
std::expected<std::vector<std::string>, GamePackageError> place_files(const std::filesystem::path& game_dir,
                                                                      const std::filesystem::path& object_dir,
                                                                      const std::vector<ReplaceItem>& items,
                                                                      const PlacedFileRecorder& record,
                                                                      const security::Sleeper& sleep,
                                                                      PackageFiles& files);

// What the verification cache keeps of a placed file, read from the file system now
// (following links): its size and its last write in nanoseconds since the Unix epoch (0 before
// it). None when the metadata cannot be read; then nothing is recorded.
struct PlacedFileFacts {
  std::uint64_t size = 0;
  unsigned __int128 modified_ns = 0;
};
std::optional<PlacedFileFacts> placed_file_facts(const std::filesystem::path& game_dir, std::string_view path,
                                                 PackageFiles& files = system_package_files());

// The verification cache's key for a package path: the path lower-cased in ASCII.
std::string verify_cache_key(std::string_view path);

// Placement recording each placed file in the run's verification cache (record_placed_file).
std::expected<std::vector<std::string>, GamePackageError> place_files(const std::filesystem::path& game_dir,
                                                                      const std::filesystem::path& object_dir,
                                                                      const std::vector<ReplaceItem>& items,
                                                                      VerifyCache& cache, std::uint64_t now_seconds);
std::expected<std::vector<std::string>, GamePackageError> place_files(const std::filesystem::path& game_dir,
                                                                      const std::filesystem::path& object_dir,
                                                                      const std::vector<ReplaceItem>& items,
                                                                      VerifyCache& cache, std::uint64_t now_seconds,
                                                                      const security::Sleeper& sleep,
                                                                      PackageFiles& files);

// Records a file just placed from a verified object under verify_cache_key of its path
// (replacing an entry there): its placed_file_facts, the object's digest (it was verified when
// downloaded, so the file is not hashed again), verified at `now_seconds`. Nothing is recorded
// when the file's metadata cannot be read.
void record_placed_file(VerifyCache& cache, const std::filesystem::path& game_dir, std::string_view path,
                        std::string_view sha256, std::uint64_t now_seconds,
                        PackageFiles& files = system_package_files());

// REMOVED with the path of the first placed file that is gone (logged as a warning first).
std::expected<void, GamePackageError> check_placed_files(const std::filesystem::path& game_dir,
                                                         const std::vector<std::string>& placed);

}  // namespace quenmar::launcher::game_package
