// The single file calls the game package and the mods make while they change a game folder,
// below what security-core's FileLayer offers: the facts of a folder entry with their identity
// and nanosecond time, folder listings with those facts, plain descriptors for streaming copies
// and downloads, and the free space of a volume. One implementation per system (posix/,
// windows/); every error is the system's own, unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher::platform {

using security::IoError;

// What the file system says of one entry.
struct EntryFacts {
  security::FileKind kind = security::FileKind::Other;
  std::uint64_t size = 0;
  // Last write in nanoseconds since the Unix epoch; negative before it.
  __int128 modified_ns = 0;
  // The volume and the file's number on it: equal pairs name the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The permission bits (07777) here; on Windows 0644, or 0444 for a read-only file.
  unsigned permissions = 0;
};

// The facts of the entry at `path` itself (`follow_links` false: a link or, on Windows, a
// symbolic link or junction is a Link) or of what it leads to.
std::expected<EntryFacts, IoError> entry_facts(const std::filesystem::path& path, bool follow_links);
// The facts of a file open at `fd` (a descriptor of open_file).
std::expected<EntryFacts, IoError> entry_facts(int fd);

struct NamedEntry {
  std::string name;  // the bytes of the name here; UTF-8 on Windows
  EntryFacts facts;  // of the entry itself, never of what a link leads to
};

// The entries of a folder other than "." and "..", in the order the file system lists them,
// each with its own facts. A link at `folder` itself is not followed. An entry removed while the
// folder is read is left out; any other failure fails the whole listing.
std::expected<std::vector<NamedEntry>, IoError> list_entries(const std::filesystem::path& folder);

// The path with its last name spelled as the entry the file system holds under it: on Windows,
// where names are compared without regard to letter case, "models\\fronten1.txd" may name the
// file "FRONTEN1.TXD", and a file written back under that path keeps its own spelling that way.
// The path unchanged when nothing is there, and here, where a name is its own spelling.
std::filesystem::path spelled_as_on_disk(const std::filesystem::path& path);

// Creates one folder whose parent exists (0755 here).
std::expected<void, IoError> create_folder(const std::filesystem::path& folder);
// Removes an empty folder.
std::expected<void, IoError> remove_empty_folder(const std::filesystem::path& folder);

// How open_file opens a file. None of them blocks on a FIFO or a device, and none gives the
// descriptor to child programs.
enum class OpenFor {
  Read,           // reading; other programs may go on reading, writing and deleting it
  ReadNoLink,     // the same, failing when the path itself is a link
  WriteTruncate,  // writing from byte 0, created with `permissions` when missing
  WriteAppend,    // writing at the end, created with `permissions` when missing
  WriteTruncateNoLink,
  WriteAppendNoLink,
};
std::expected<int, IoError> open_file(const std::filesystem::path& path, OpenFor how, unsigned permissions = 0644);
// One read; 0 bytes at the end of the file. An interrupted read is tried again.
std::expected<std::size_t, IoError> read_some(int fd, std::span<char> buffer);
// Writes all the bytes, however many calls that takes.
std::expected<void, IoError> write_all(int fd, std::span<const char> bytes);
// Flushes the file's content to the disk.
std::expected<void, IoError> flush_to_disk(int fd);
// Closes the descriptor; a failed close (a late write error on some file systems) is an error.
std::expected<void, IoError> close_file(int fd);

// A descriptor of open_file that closes itself.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) (void)close_file(fd_);
    fd_ = -1;
  }
  // Closes now so that a failed close is seen.
  std::expected<void, IoError> close() {
    const int fd = fd_;
    fd_ = -1;
    return close_file(fd);
  }

 private:
  int fd_;
};

// What an error of these calls means (missing, held by another program, no space, ...) is
// security::file_fault's answer, as for every other file call.

// The bytes free for the current user on the volume of `path` (an existing folder).
std::expected<std::uint64_t, IoError> free_space(const std::filesystem::path& path);

}  // namespace quenmar::launcher::platform
