// The file calls the game package makes while it changes a game folder, and the three of them
// that wait and try again while another program holds the file (a virus scanner, the game
// itself, an indexer): creating a folder chain, renaming a file over another, copying a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher::game_package {

using security::IoError;

// What a file's own metadata says.
struct FileMetadata {
  enum class Type { File, Directory, Symlink, Other };
  Type type = Type::Other;
  std::uint64_t size = 0;
  // Last write in nanoseconds since the Unix epoch; negative before it.
  __int128 modified_ns = 0;
};

// One entry of a folder listing: its name as the file system gives it (never re-encoded), and
// its own metadata (a link is a link) with its identity, from the listing.
struct DirectoryEntry {
  std::string name;
  FileMetadata metadata;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// One try of each file call. The defaults are the real calls; tests override single calls to
// produce failures this machine never gives on its own (a sharing violation, a full disk).
class PackageFiles {
 public:
  virtual ~PackageFiles() = default;
  // Creates the folder and every missing parent; an existing folder is success.
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& folder);
  // Moves `from` to `to`, replacing a file already there in one step.
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Copies the content of `from` to `to`, creating or truncating it; gives the bytes copied.
  virtual std::expected<std::uint64_t, IoError> copy(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);
  // Removes a file or a link itself (never what the link points to).
  virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path);
  // Removes an empty folder.
  virtual std::expected<void, IoError> remove_directory(const std::filesystem::path& path);
  // The metadata of the path itself (`follow_links` false) or of what a link points to.
  virtual std::expected<FileMetadata, IoError> metadata(const std::filesystem::path& path, bool follow_links);
  // The entries of a folder other than "." and "..", in the order the file system lists them.
  // A failure to open the folder or to read any of its entries fails the whole listing.
  virtual std::expected<std::vector<DirectoryEntry>, IoError> list_directory(const std::filesystem::path& folder);
};

// The real file system.
PackageFiles& system_package_files();

// Each of these tries its call up to 6 times, waiting 200, 400, 800, 1,600 and 3,200 ms before
// the 2nd to 6th try, as long as the failure means the file is in use
// (security::is_file_in_use_error). Any other failure comes back after the try that gave it;
// a failure through all six tries gives the error of the last one. They block the calling
// thread, so callers run them on the blocking pool.
std::expected<void, IoError> create_dir_all_with_retry(const std::filesystem::path& folder);
std::expected<void, IoError> create_dir_all_with_retry(const std::filesystem::path& folder,
                                                       const security::Sleeper& sleep, PackageFiles& files);

std::expected<void, IoError> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, IoError> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                               const security::Sleeper& sleep, PackageFiles& files);

std::expected<std::uint64_t, IoError> copy_with_retry(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
std::expected<std::uint64_t, IoError> copy_with_retry(const std::filesystem::path& from,
                                                      const std::filesystem::path& to,
                                                      const security::Sleeper& sleep, PackageFiles& files);

}  // namespace quenmar::launcher::game_package
