// What the launcher asks of the file system beyond reading and writing bytes: the kind, size,
// time and identity of a file, the entries of a folder, and paths made from and into UTF-8 text.
// One implementation per system (src/posix/, src/windows/); everything above calls these.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/file_identity.hpp"
#include "quenmar/security/file_services.hpp"

namespace quenmar::security {

enum class FileKind { File, Folder, Link, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // The last write, in whole milliseconds since 1970 (0 before).
  std::uint64_t modified_unix_ms = 0;
  // Volume and file index as file_identity_of makes them.
  FileId identity = 0;
  // When the file last changed in any way, content or metadata, in the system's own count that no
  // program can set back (nanoseconds here); 0 where the system gives no such time.
  std::uint64_t changed = 0;
};

// The status of the file at `path`: with Links::Refuse, of a link itself (a symbolic link or, on
// Windows, a reparse point that redirects: symbolic links and junctions), else of what it
// points to.
std::expected<FileStatus, IoError> file_status(const std::filesystem::path& path, Links links);
// The status of an open file (from OpenFile::fd() or a descriptor of the FileLayer).
std::expected<FileStatus, IoError> file_status(int fd);

struct FolderEntry {
  std::string name;  // UTF-8 on Windows; the bytes of the name here
  FileKind kind = FileKind::Other;
};

// The entries of a folder (without "." and ".."), in no particular order. A link at `folder`
// itself is not followed: it fails as a folder that cannot be listed would.
std::expected<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& folder);

// An entry of list_folder_looking: for an entry the caller picked, its status asked relative to
// the open folder, so that the folder's path is not walked again for each entry: `own` without
// following a link and, for a link, `target` following it; each absent when the query failed.
// Where the system has no such query (Windows) nothing is asked and `looked` stays false: the
// caller asks by the path.
struct LookedEntry {
  FolderEntry entry;
  bool looked = false;
  std::optional<FileStatus> own{};
  std::optional<FileStatus> target{};
};

// A folder kept open after its listing, so that its entries can be looked at again relative to
// it (file_status_in) without the folder's path being walked once more. Empty where it was not
// kept, and always on Windows, which has no such query.
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(int fd) : fd_(fd) {}
  HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldFolder& operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() { release(); }

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  void release();
  int fd_ = -1;
};

// list_folder into `entries` (emptied first; its room is kept from call to call), with the
// status of each entry `look` picks. With `held`, the folder is kept open there once listed,
// where the system allows it.
std::expected<void, IoError> list_folder_looking(const std::filesystem::path& folder,
                                                 const std::function<bool(const FolderEntry&)>& look, HeldFolder* held,
                                                 std::vector<LookedEntry>& entries);

// The status of the entry `name` of a held folder, as file_status of its path gives it.
std::expected<FileStatus, IoError> file_status_in(const HeldFolder& folder, const std::string& name, Links links);

// Paths and text. Windows paths are UTF-16 and the launcher's texts UTF-8, and the standard
// library's narrow conversions follow the system's code page there; these do not. Here both are
// the path's bytes unchanged.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The final path of an existing file or folder, every link on the way followed: the canonical
// absolute path here; on Windows the system's own final path, in its "\\?\" form.
std::expected<std::filesystem::path, IoError> final_path(const std::filesystem::path& path);

// The path in the form std::filesystem reads: on Windows a final path's "\\?\X:\..." or
// "\\?\UNC\server\..." without its verbatim prefix ("\\server\..." for the second); any other path,
// and every path here, unchanged.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

// Removes a folder and everything below it without following links, also where the path is
// longer than the old 260-character limit. A missing folder is no error.
std::expected<void, IoError> remove_tree(const std::filesystem::path& folder);

// Copies the file `from` to `to`, replacing a file already there. (std::filesystem::copy_file
// cannot replace a file on Windows: mingw's C runtime gives every file the same identity, so it
// takes any two files for one and refuses.)
std::expected<void, IoError> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// is_not_found_error and is_exists_error, asked of these calls' errors as of all others, are
// file_services.hpp's.

}  // namespace quenmar::security

namespace quenmar::security {

// One of the launcher's own folders (the data folders' children, a work folder in the game
// folder), held open from the moment it is checked: opened without following a link at its name,
// so that everything done through it reaches that folder and no other, whatever is put at its
// name afterwards. Here the folder is a descriptor opened with O_DIRECTORY | O_NOFOLLOW and every
// call below is relative to it (openat, unlinkat, renameat, mkdirat); on Windows a handle opened
// on the folder itself (not on what a junction or link there leads to), checked not to be a
// reparse point, and shared for reading and writing but not for deletion, so that the folder can
// be neither renamed nor removed, nor anything put at its name, while it is held.
class OwnFolder {
 public:
  // What is done about a link (a symbolic link, a junction) found at the folder's name.
  enum class AtLink {
    Remove,  // the link itself goes (never what it leads to) and a real folder takes its place:
             // for folders whose content can always be made again (downloads, work folders)
    Refuse,  // the open fails: for folders that may hold the only copy of something (backups,
             // the quarantine), where the player has to look
  };
  enum class Missing { Fail, Create };

  // Opens (or makes, with its parents) the folder at `path`. A link there is removed or refused as
  // `at_link` says; anything else that is not a folder fails with ENOTDIR (Windows 267).
  static std::expected<OwnFolder, IoError> open(const std::filesystem::path& path, Missing missing, AtLink at_link);

  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  ~OwnFolder();

  // The path it was opened at: for messages and for what the player is shown.
  const std::filesystem::path& path() const { return path_; }
  // A path that leads into the open folder itself, for callers that work with paths (atomic
  // writes, copies, downloads): here /proc/self/fd/N, which the system resolves to the open
  // descriptor and never through the name; on Windows the path itself, which the held handle
  // keeps pointing at the folder. Valid while this object lives.
  const std::filesystem::path& here() const { return here_; }

  // The entries, without "." and "..".
  std::expected<std::vector<FolderEntry>, IoError> list() const;
  // The status of the entry `name` (one name, no separator), a link at it not followed.
  std::expected<FileStatus, IoError> status(const std::filesystem::path& name) const;
  // Opens the entry `name` for reading, only when it is a regular file: a link there fails with
  // ELOOP (or its Windows counterpart), a folder, FIFO or device as "not a regular file".
  std::expected<OpenFile, IoError> open_regular(const std::filesystem::path& name) const;
  // Removes the entry `name` when it is a file or a link (never what a link leads to).
  std::expected<void, IoError> remove(const std::filesystem::path& name) const;
  // Removes the entry `name` and everything below it, no link followed on the way. A missing
  // entry is no error.
  std::expected<void, IoError> remove_tree(const std::filesystem::path& name) const;
  // Removes every entry; the folder itself stays.
  std::expected<void, IoError> clear() const;
  // Renames the entry `from` to `to` in `destination` (this folder or another open one),
  // replacing a file there.
  std::expected<void, IoError> rename(const std::filesystem::path& from, const OwnFolder& destination,
                                      const std::filesystem::path& to) const;
  // A folder inside this one, opened (or made) the same way.
  std::expected<OwnFolder, IoError> child(const std::filesystem::path& name, Missing missing, AtLink at_link) const;

 private:
  OwnFolder(std::filesystem::path path, std::intptr_t handle);
  void close();
  std::filesystem::path path_;
  std::filesystem::path here_;
  std::intptr_t handle_ = -1;  // the descriptor here; the HANDLE on Windows
};

}  // namespace quenmar::security
