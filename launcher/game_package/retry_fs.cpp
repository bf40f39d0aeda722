#include "quenmar/launcher/game_package/retry_fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quenmar/launcher/game_package/test_hooks.hpp"

namespace quenmar::launcher::game_package {

namespace fs = std::filesystem;

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failed close (a late write error on some file systems) is seen.
  std::expected<void, IoError> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_os(errno));
    return {};
  }

 private:
  int fd_;
};

int open_retrying_interrupts(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<void, IoError> PackageFiles::create_directories(const fs::path& folder) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

std::expected<void, IoError> PackageFiles::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<std::uint64_t, IoError> PackageFiles::copy(const fs::path& from, const fs::path& to) {
  Descriptor source(open_retrying_interrupts(from, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (source.get() < 0) return std::unexpected(IoError::from_os(errno));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return std::unexpected(IoError::from_os(errno));
  // Only a file's content is copied; a folder or a device in its place is an error, as it is
  // for the system's file copy.
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::from_os(EINVAL));
  Descriptor target(
      open_retrying_interrupts(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, info.st_mode & 07777));
  if (target.get() < 0) return std::unexpected(IoError::from_os(errno));

  std::vector<char> buffer(256 * 1024);
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (count == 0) break;
    const char* rest = buffer.data();
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
      ssize_t written = ::write(target.get(), rest, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_os(errno));
      }
      if (written == 0) return std::unexpected(IoError::from_os(EIO));
      rest += written;
      left -= static_cast<std::size_t>(written);
    }
    copied += static_cast<std::uint64_t>(count);
  }
  if (auto closed = target.close(); !closed) return std::unexpected(std::move(closed.error()));
  return copied;
}

std::expected<void, IoError> PackageFiles::remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<void, IoError> PackageFiles::remove_directory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

namespace {

FileMetadata metadata_of(const struct stat& info) {
  FileMetadata metadata;
  if (S_ISREG(info.st_mode))
    metadata.type = FileMetadata::Type::File;
  else if (S_ISDIR(info.st_mode))
    metadata.type = FileMetadata::Type::Directory;
  else if (S_ISLNK(info.st_mode))
    metadata.type = FileMetadata::Type::Symlink;
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  metadata.modified_ns =
      static_cast<__int128>(info.st_mtim.tv_sec) * 1'000'000'000 + static_cast<__int128>(info.st_mtim.tv_nsec);
  return metadata;
}

}  // namespace

std::expected<FileMetadata, IoError> PackageFiles::metadata(const fs::path& path, bool follow_links) {
  struct stat info {};
  int status = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status != 0) return std::unexpected(IoError::from_os(errno));
  return metadata_of(info);
}

std::expected<std::vector<DirectoryEntry>, IoError> PackageFiles::list_directory(const fs::path& folder) {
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
  std::vector<DirectoryEntry> entries;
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
    entries.push_back(DirectoryEntry{std::string(name), metadata_of(info), static_cast<std::uint64_t>(info.st_dev),
                                     static_cast<std::uint64_t>(info.st_ino)});
  }
  ::closedir(dir);
  return entries;
}

#ifdef QUENMAR_TEST_ENDPOINTS
namespace {

bool lies_under(const fs::path& path, const fs::path& folder) {
  const fs::path inner = path.lexically_normal(), outer = folder.lexically_normal();
  auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end() || (std::next(end) == outer.end() && end->empty());
}

// The real calls, with the two failures the black-box tests cannot cause on this machine: a
// process killed in the middle of a copy, and a folder on another volume.
class TestPackageFiles : public PackageFiles {
 public:
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    if (const char* other = std::getenv(kTestOtherVolumeVariable); other != nullptr && *other != '\0') {
      if (lies_under(from, other) != lies_under(to, other)) return std::unexpected(IoError::from_os(EXDEV));
    }
    return PackageFiles::rename(from, to);
  }
  std::expected<std::uint64_t, IoError> copy(const fs::path& from, const fs::path& to) override {
    if (!crash_due("copy")) return PackageFiles::copy(from, to);
    auto copied = PackageFiles::copy(from, to);
    std::error_code ignored;
    if (copied) fs::resize_file(to, *copied / 2, ignored);
    crash_now();
  }
};

}  // namespace

PackageFiles& system_package_files() {
  static TestPackageFiles files;
  return files;
}
#else
PackageFiles& system_package_files() {
  static PackageFiles files;
  return files;
}
#endif

std::expected<void, IoError> create_dir_all_with_retry(const fs::path& folder) {
  return create_dir_all_with_retry(folder, security::real_sleeper(), system_package_files());
}

std::expected<void, IoError> create_dir_all_with_retry(const fs::path& folder, const security::Sleeper& sleep,
                                                       PackageFiles& files) {
  return security::retry_while_in_use([&] { return files.create_directories(folder); }, sleep);
}

std::expected<void, IoError> rename_with_retry(const fs::path& from, const fs::path& to) {
  return rename_with_retry(from, to, security::real_sleeper(), system_package_files());
}

std::expected<void, IoError> rename_with_retry(const fs::path& from, const fs::path& to, const security::Sleeper& sleep,
                                               PackageFiles& files) {
  return security::retry_while_in_use([&] { return files.rename(from, to); }, sleep);
}

std::expected<std::uint64_t, IoError> copy_with_retry(const fs::path& from, const fs::path& to) {
  return copy_with_retry(from, to, security::real_sleeper(), system_package_files());
}

std::expected<std::uint64_t, IoError> copy_with_retry(const fs::path& from, const fs::path& to,
                                                      const security::Sleeper& sleep, PackageFiles& files) {
  return security::retry_while_in_use([&] { return files.copy(from, to); }, sleep);
}

}  // namespace quenmar::launcher::game_package
