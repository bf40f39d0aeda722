#include "quenmar/launcher/platform/file_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace quenmar::launcher::platform {

namespace fs = std::filesystem;

namespace {

int open_retrying_interrupts(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

EntryFacts facts_of(const struct stat& info) {
  EntryFacts facts;
  if (S_ISREG(info.st_mode))
    facts.kind = security::FileKind::File;
  else if (S_ISDIR(info.st_mode))
    facts.kind = security::FileKind::Folder;
  else if (S_ISLNK(info.st_mode))
    facts.kind = security::FileKind::Link;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modified_ns =
      static_cast<__int128>(info.st_mtim.tv_sec) * 1'000'000'000 + static_cast<__int128>(info.st_mtim.tv_nsec);
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  facts.permissions = static_cast<unsigned>(info.st_mode & 07777);
  return facts;
}

}  // namespace

std::expected<EntryFacts, IoError> entry_facts(const fs::path& path, bool follow_links) {
  struct stat info {};
  const int status = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status != 0) return std::unexpected(IoError::from_os(errno));
  return facts_of(info);
}

std::expected<EntryFacts, IoError> entry_facts(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_os(errno));
  return facts_of(info);
}

std::expected<std::vector<NamedEntry>, IoError> list_entries(const fs::path& folder) {
  // O_NOFOLLOW: the folder itself was found as a folder, not as a link to one; O_NONBLOCK keeps a
  // FIFO put in its place from hanging the open.
  const int fd = open_retrying_interrupts(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_os(error));
  }
  std::vector<NamedEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      if (error == 0) break;
      ::closedir(dir);
      return std::unexpected(IoError::from_os(error));
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's own metadata, through the open folder: one query per entry, no file opened.
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      // Removed since the folder was read: a listing that carries the facts with each name
      // (as Windows gives them) would not have failed over it either.
      if (error == ENOENT) continue;
      ::closedir(dir);
      return std::unexpected(IoError::from_os(error));
    }
    entries.push_back(NamedEntry{std::string(name), facts_of(info)});
  }
  ::closedir(dir);
  return entries;
}

fs::path spelled_as_on_disk(const fs::path& path) { return path; }

std::expected<void, IoError> create_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<void, IoError> remove_empty_folder(const fs::path& folder) {
  if (::rmdir(folder.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<int, IoError> open_file(const fs::path& path, OpenFor how, unsigned permissions) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (how) {
    case OpenFor::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenFor::ReadNoLink: flags |= O_RDONLY | O_NONBLOCK | O_NOFOLLOW; break;
    case OpenFor::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenFor::WriteAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenFor::WriteTruncateNoLink: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case OpenFor::WriteAppendNoLink: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
  }
  const int fd = open_retrying_interrupts(path, flags, static_cast<mode_t>(permissions));
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return fd;
}

std::expected<std::size_t, IoError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
  }
}

std::expected<void, IoError> write_all(int fd, std::span<const char> bytes) {
  const char* rest = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, rest, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (written == 0) return std::unexpected(IoError::from_os(EIO));
    rest += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<void, IoError> flush_to_disk(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<void, IoError> close_file(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<std::uint64_t, IoError> free_space(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::unexpected(IoError::from_os(errno));
  // f_bavail: the blocks an unprivileged caller may still use, not the ones kept for root.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace quenmar::launcher::platform
