// The file calls the mods make in the game folder, the object store and the backups. Each is
// tried once. The defaults are the real calls; tests override single calls to produce failures
// this machine never gives on its own (a file another program holds, a full disk).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher::mods {

using security::IoError;

enum class EntryKind { File, Directory, Link, Other };

class ModFiles {
 public:
  // The plain calls (rename, remove, open, the atomic write's steps) go through `files`, the
  // security core's file layer: the real file system, or a test's double (FaultyFiles) that
  // fails chosen calls with chosen system errors.
  explicit ModFiles(security::FileLayer& files = security::system_files()) : files_(&files) {}
  virtual ~ModFiles() = default;
  // What lies at the path: its own metadata (a link is a link), or with `follow_links` what a
  // link points to.
  virtual std::expected<EntryKind, IoError> kind(const std::filesystem::path& path, bool follow_links);
  // One folder whose parent exists.
  virtual std::expected<void, IoError> create_directory(const std::filesystem::path& folder);
  // The folder and every missing parent; an existing folder is success.
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& folder);
  // Copies the content, replacing a file already at `to`.
  virtual std::expected<void, IoError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
  // Moves `from` to `to`, replacing a file already there in one step.
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes a file or a link itself.
  virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path);
  // Removes a folder only when it is empty.
  virtual std::expected<void, IoError> remove_empty_directory(const std::filesystem::path& folder);
  // Opened for reading; other programs may go on reading, writing and deleting it.
  virtual std::expected<security::OpenFile, IoError> open_read(const std::filesystem::path& path);
  // The whole content of a regular file (a link is not followed).
  virtual std::expected<std::string, IoError> read_all(const std::filesystem::path& path);
  virtual std::expected<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

 private:
  security::FileLayer* files_;
};

// The real file system. In the test build a file named in the list that the files-in-use
// setting points to (platform/test_settings.hpp; one absolute path a line, read at every call) counts as
// held open by another program without write or delete sharing: writing, replacing, copying
// over and deleting it fail with a sharing violation.
ModFiles& system_mod_files();

// True for a missing file or a missing folder on its way: the file services' one answer.
inline bool is_not_found(const IoError& error) { return security::is_not_found_error(error); }

}  // namespace quenmar::launcher::mods
