// The file system of this machine: POSIX calls.
#include "quenmar/security/file_system.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../os_files.hpp"

namespace quenmar::security {

namespace fs = std::filesystem;

// ---- the FileLayer's real calls ----

std::expected<void, IoError> FileLayer::create_directories(const fs::path& folder) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

std::expected<int, IoError> FileLayer::create_new(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return fd;
}

std::expected<int, IoError> FileLayer::open_read(const fs::path& path) {
  // O_NONBLOCK: a special file (a FIFO) must not hang the caller at the open, and a lease held by
  // another program answers EWOULDBLOCK, which counts as the file being in use. Reads of regular
  // files ignore the flag.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return fd;
}

std::expected<std::size_t, IoError> FileLayer::read(int fd, std::span<char> buffer) {
  ssize_t count;
  do {
    count = ::read(fd, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(IoError::from_os(errno));
  return static_cast<std::size_t>(count);
}

std::expected<std::size_t, IoError> FileLayer::write(int fd, std::span<const char> bytes) {
  ssize_t count;
  do {
    count = ::write(fd, bytes.data(), bytes.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(IoError::from_os(errno));
  return static_cast<std::size_t>(count);
}

std::expected<void, IoError> FileLayer::flush(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<void, IoError> FileLayer::rename(const fs::path& from, const fs::path& to) {
  // rename(2) replaces an existing target in one step: there is no moment without a target.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<void, IoError> FileLayer::remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

void FileLayer::close(int fd) { ::close(fd); }

std::expected<std::uint64_t, IoError> OpenFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(IoError::from_os(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// ---- status and listings ----

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileStatus status_of(const struct stat& info) {
  // The status change time: every write, every change of permissions, owner or links moves it,
  // and setting the file's times moves it to the present.
  const auto changed = static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u +
                       static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  return FileStatus{kind_of(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                    unix_time_to_unix_millis(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                    file_identity_of(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)),
                    info.st_ctim.tv_sec < 0 ? 0 : changed};
}

std::expected<FileStatus, IoError> status_at(const char* path, Links links) {
  struct stat info {};
  const int rc = links == Links::Refuse ? ::lstat(path, &info) : ::stat(path, &info);
  if (rc != 0) return std::unexpected(IoError::from_os(errno));
  return status_of(info);
}

}  // namespace

std::expected<FileStatus, IoError> file_status(const fs::path& path, Links links) {
  return status_at(path.c_str(), links);
}

std::expected<FileStatus, IoError> os::file_status_by_text(const std::string& path, Links links) {
  return status_at(path.c_str(), links);
}

std::expected<FileStatus, IoError> file_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_os(errno));
  return status_of(info);
}

namespace {
// The entries of an open folder (below, with the folders held open).
std::expected<std::vector<FolderEntry>, IoError> list_open_folder(int folder);

// Hands each entry of the open folder `fd` (without "." and "..") to `take` with that
// descriptor, and closes it; an entry whose type the listing leaves to a query gets it from a
// query relative to the folder, and one that vanished or cannot be asked is skipped.
template <class Take>
std::expected<void, IoError> read_open_folder(int fd, Take&& take) {
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_os(error));
  }
  ::rewinddir(stream);
  while (dirent* found = ::readdir(stream)) {
    const char* name = found->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    FolderEntry entry{name};
    std::optional<FileStatus> own;
    switch (found->d_type) {
      case DT_DIR: entry.kind = FileKind::Folder; break;
      case DT_REG: entry.kind = FileKind::File; break;
      case DT_LNK: entry.kind = FileKind::Link; break;
      case DT_UNKNOWN: {
        // The listing of some file systems leaves the type to a query.
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.kind = kind_of(info.st_mode);
        own = status_of(info);
        break;
      }
      default: entry.kind = FileKind::Other; break;  // devices, pipes, sockets
    }
    take(fd, std::move(entry), std::move(own));
  }
  ::closedir(stream);
  return {};
}

// Opens `folder` without following a link there and reads it as read_open_folder does.
template <class Take>
std::expected<void, IoError> read_folder(const fs::path& folder, Take&& take) {
  int fd;
  // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return read_open_folder(fd, std::forward<Take>(take));
}

std::optional<FileStatus> status_at(int folder, const char* name, int flags) {
  struct stat info {};
  if (::fstatat(folder, name, &info, flags) != 0) return std::nullopt;
  return status_of(info);
}

}  // namespace

std::expected<std::vector<FolderEntry>, IoError> list_folder(const fs::path& folder) {
  int fd;
  // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  auto entries = list_open_folder(fd);
  ::close(fd);
  return entries;
}

void HeldFolder::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<FileStatus, IoError> file_status_in(const HeldFolder& folder, const std::string& name, Links links) {
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return std::unexpected(IoError::from_os(errno));
  }
  return status_of(info);
}

std::expected<void, IoError> list_folder_looking(const fs::path& folder,
                                                 const std::function<bool(const FolderEntry&)>& look, HeldFolder* held,
                                                 std::vector<LookedEntry>& entries) {
  entries.clear();
  bool hold = held != nullptr;
  auto read = read_folder(folder, [&](int fd, FolderEntry entry, std::optional<FileStatus> own) {
    // The listing's descriptor is closed with its stream; the folder is held by a copy of it
    // (none for a folder without entries, whose files nobody asks for).
    if (std::exchange(hold, false)) *held = HeldFolder(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    LookedEntry looked{std::move(entry)};
    if (look(looked.entry)) {
      looked.looked = true;
      looked.own = own ? own : status_at(fd, looked.entry.name.c_str(), AT_SYMLINK_NOFOLLOW);
      if (looked.own && looked.entry.kind == FileKind::Link)
        looked.target = status_at(fd, looked.entry.name.c_str(), 0);
    }
    entries.push_back(std::move(looked));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return path.native(); }

fs::path without_verbatim_prefix(const fs::path& path) { return path; }

std::expected<fs::path, IoError> final_path(const fs::path& path) {
  std::error_code code;
  fs::path resolved = fs::canonical(path, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return resolved;
}

std::expected<void, IoError> remove_tree(const fs::path& folder) {
  std::error_code code;
  fs::remove_all(folder, code);
  // A path through a file (ENOTDIR) is as missing as one that is not there: nothing to remove.
  if (code && !is_not_found_error(IoError::from_error_code(code))) {
    return std::unexpected(IoError::from_error_code(code).at_path(folder));
  }
  return {};
}

std::expected<void, IoError> copy_file_over(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

// ---- the launcher's own files ----

namespace os {

std::expected<int, IoError> open_regular(const fs::path& path, RegularOpen how, unsigned mode) {
  int flags = O_RDONLY;
  if (how == RegularOpen::ReadNoFollow) flags = O_RDONLY | O_NOFOLLOW;
  if (how == RegularOpen::Append) flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno).at_path(path));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_os(error).at_path(path));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::other("not a regular file").at_path(path));
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_os(error).at_path(path));
  }
  return fd;
}

std::expected<void, IoError> restrict_to_owner(int fd) {
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

IoError too_large() { return IoError::from_os(EFBIG); }

const std::error_category& errno_category() { return std::system_category(); }

std::string windows_message(int code) { return "Windows error " + std::to_string(code); }

}  // namespace os

}  // namespace quenmar::security

// ---- the launcher's own folders, held open ----

namespace quenmar::security {

namespace {

IoError at_error(int error, const fs::path& path) { return IoError::from_os(error).at_path(path); }

// Opens the folder `name` relative to `at` (AT_FDCWD: a path) without following a link there.
// A link is removed (only the link) or refused; a missing folder is made when asked. The loop
// is bounded: a name that keeps being swapped back fails rather than spins.
std::expected<int, IoError> open_own_folder(int at, const fs::path& name, const fs::path& shown,
                                            OwnFolder::Missing missing, OwnFolder::AtLink at_link) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd;
    do {
      fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ENOENT && missing == OwnFolder::Missing::Create) {
      if (at == AT_FDCWD && name.has_parent_path()) {
        std::error_code code;
        fs::create_directories(name.parent_path(), code);
        if (code) return std::unexpected(IoError::from_error_code(code).at_path(shown));
      }
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(at_error(errno, shown));
      continue;
    }
    if (error != ELOOP && error != ENOTDIR) return std::unexpected(at_error(error, shown));
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: looked at again
      return std::unexpected(at_error(errno, shown));
    }
    if (!S_ISLNK(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) continue;  // a folder again meanwhile
      return std::unexpected(at_error(ENOTDIR, shown));
    }
    if (at_link == OwnFolder::AtLink::Refuse) return std::unexpected(at_error(ELOOP, shown));
    // unlinkat never follows the link it removes; a folder put there meanwhile is not removed.
    if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
      return std::unexpected(at_error(errno, shown));
    }
  }
  return std::unexpected(at_error(ELOOP, shown));
}

std::expected<std::vector<FolderEntry>, IoError> list_open_folder(int folder) {
  // The stream takes its own descriptor, so that the folder stays open after the listing.
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  std::vector<FolderEntry> entries;
  auto read = read_open_folder(
      fd, [&](int, FolderEntry entry, std::optional<FileStatus>) { entries.push_back(std::move(entry)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return entries;
}

std::expected<void, IoError> remove_tree_at(int at, const std::string& name, const fs::path& shown, int depth) {
  struct stat info {};
  if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(at_error(errno, shown));
  }
  if (S_ISDIR(info.st_mode)) {
    if (depth > 256) return std::unexpected(at_error(ELOOP, shown));
    int fd;
    do {
      fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(at_error(errno, shown));
    auto entries = list_open_folder(fd);
    std::expected<void, IoError> result;
    if (!entries) result = std::unexpected(std::move(entries.error()).at_path(shown));
    for (const FolderEntry& entry : entries ? *entries : std::vector<FolderEntry>{}) {
      auto removed = remove_tree_at(fd, entry.name, shown / entry.name, depth + 1);
      if (!removed && result) result = std::move(removed);
    }
    ::close(fd);
    if (!result) return result;
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return std::unexpected(at_error(errno, shown));
    }
    return {};
  }
  if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(at_error(errno, shown));
  return {};
}

// One name inside the folder: no separator, not "." nor "..".
bool plain_name(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

IoError not_a_name(const fs::path& name) { return IoError::from_os(EINVAL).at_path(name); }

}  // namespace

std::expected<OwnFolder, IoError> OwnFolder::open(const fs::path& path, Missing missing, AtLink at_link) {
  auto fd = open_own_folder(AT_FDCWD, path, path, missing, at_link);
  if (!fd) return std::unexpected(std::move(fd.error()));
  OwnFolder folder(path, *fd);
  // The path into the descriptor must reach this folder: where /proc is missing it would not.
  struct stat open_info {
  }, here_info{};
  if (::fstat(*fd, &open_info) != 0 || ::stat(folder.here_.c_str(), &here_info) != 0 ||
      open_info.st_dev != here_info.st_dev || open_info.st_ino != here_info.st_ino) {
    return std::unexpected(IoError::other("the open folder cannot be reached by /proc/self/fd").at_path(path));
  }
  return folder;
}

OwnFolder::OwnFolder(fs::path path, std::intptr_t handle)
    : path_(std::move(path)), here_("/proc/self/fd/" + std::to_string(handle)), handle_(handle) {}

void OwnFolder::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<std::vector<FolderEntry>, IoError> OwnFolder::list() const {
  auto entries = list_open_folder(static_cast<int>(handle_));
  if (!entries) return std::unexpected(std::move(entries.error()).at_path(path_));
  return entries;
}

std::expected<FileStatus, IoError> OwnFolder::status(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  struct stat info {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(at_error(errno, path_ / name));
  }
  return status_of(info);
}

std::expected<OpenFile, IoError> OwnFolder::open_regular(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  int fd;
  do {
    fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(at_error(errno, path_ / name));
  OpenFile file(fd, system_files());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(at_error(errno, path_ / name));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::other("not a regular file").at_path(path_ / name));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return std::unexpected(at_error(errno, path_ / name));
  }
  return file;
}

std::expected<void, IoError> OwnFolder::remove(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0)
    return std::unexpected(at_error(errno, path_ / name));
  return {};
}

std::expected<void, IoError> OwnFolder::remove_tree(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  return remove_tree_at(static_cast<int>(handle_), name.native(), path_ / name, 0);
}

std::expected<void, IoError> OwnFolder::rename(const fs::path& from, const OwnFolder& destination,
                                               const fs::path& to) const {
  if (!plain_name(from)) return std::unexpected(not_a_name(from));
  if (!plain_name(to)) return std::unexpected(not_a_name(to));
  if (::renameat(static_cast<int>(handle_), from.c_str(), static_cast<int>(destination.handle_), to.c_str()) != 0) {
    return std::unexpected(at_error(errno, path_ / from));
  }
  return {};
}

std::expected<OwnFolder, IoError> OwnFolder::child(const fs::path& name, Missing missing, AtLink at_link) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  auto fd = open_own_folder(static_cast<int>(handle_), name, path_ / name, missing, at_link);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OwnFolder(path_ / name, *fd);
}

}  // namespace quenmar::security
