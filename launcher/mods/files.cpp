#include "quenmar/launcher/mods/files.hpp"

#include <system_error>

#include "quenmar/launcher/platform/file_calls.hpp"
#include "quenmar/launcher/platform/test_crash.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::mods {

namespace fs = std::filesystem;

namespace {

// Backups of replaced game files may be large; objects are at most 64 MiB.
constexpr std::size_t kReadCap = std::size_t{1} << 32;

bool held_in_use(const fs::path& path) {
  auto list = test_settings()->files_in_use;
  if (!list) return false;
  auto text = security::read_regular_file(security::path_from_utf8(*list), 1 << 20);
  if (!text) return false;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (security::path_from_utf8(text->substr(start, end - start)) == path) return true;
    start = end + 1;
  }
  return false;
}
std::expected<void, IoError> check_not_held(const fs::path& path) {
  if (held_in_use(path)) return std::unexpected(IoError::from_windows(security::WindowsError::SharingViolation));
  return {};
}

using platform::crash_point;

// The atomic write's own steps (the temporary file made, filled, flushed, renamed) are steps of
// the test build's crash points too: a kill between them is what leaves a temporary file behind.
class CrashPointFiles final : public security::FileLayer {
 public:
  std::expected<int, IoError> create_new(const fs::path& path) override {
    crash_point("temporary-create", path);
    return FileLayer::create_new(path);
  }
  std::expected<std::size_t, IoError> write(int fd, std::span<const char> bytes) override {
    crash_point("temporary-write", {});
    return FileLayer::write(fd, bytes);
  }
  std::expected<void, IoError> flush(int fd) override {
    crash_point("temporary-flush", {});
    return FileLayer::flush(fd);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    crash_point("temporary-rename", to);
    return FileLayer::rename(from, to);
  }
};

security::FileLayer& atomic_write_files() {
  static CrashPointFiles files;
  return files;
}

}  // namespace

std::expected<EntryKind, IoError> ModFiles::kind(const fs::path& path, bool follow_links) {
  auto info = platform::entry_facts(path, follow_links);
  if (!info) return std::unexpected(std::move(info.error()));
  switch (info->kind) {
    case security::FileKind::File: return EntryKind::File;
    case security::FileKind::Folder: return EntryKind::Directory;
    case security::FileKind::Link: return EntryKind::Link;
    case security::FileKind::Other: break;
  }
  return EntryKind::Other;
}

std::expected<void, IoError> ModFiles::create_directory(const fs::path& folder) {
  crash_point("create-folder", folder);
  return platform::create_folder(folder);
}

std::expected<void, IoError> ModFiles::create_directories(const fs::path& folder) {
  crash_point("create-folders", folder);
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return std::unexpected(IoError::from_error_code(code));
  return {};
}

std::expected<void, IoError> ModFiles::copy_file(const fs::path& from, const fs::path& to) {
  if (auto held = check_not_held(to); !held) return held;
  crash_point("copy", to);
  if (auto copied = security::copy_file_over(from, to); !copied) return copied;
  // On the disk before the caller goes on: a backup must outlast a power cut that the
  // replacement of its original survives.
  auto fd = platform::open_file(to, platform::OpenFor::WriteAppendNoLink);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto flushed = platform::flush_to_disk(*fd);
  auto closed = platform::close_file(*fd);
  if (!flushed) return std::unexpected(std::move(flushed.error()));
  if (!closed) return std::unexpected(std::move(closed.error()));
  return {};
}

std::expected<void, IoError> ModFiles::rename(const fs::path& from, const fs::path& to) {
  if (auto held = check_not_held(from); !held) return held;
  if (auto held = check_not_held(to); !held) return held;
  crash_point("rename", to);
  return files_->rename(from, to);
}

std::expected<void, IoError> ModFiles::remove_file(const fs::path& path) {
  if (auto held = check_not_held(path); !held) return held;
  crash_point("remove", path);
  return files_->remove(path);
}

std::expected<void, IoError> ModFiles::remove_empty_directory(const fs::path& folder) {
  crash_point("remove-folder", folder);
  return platform::remove_empty_folder(folder);
}

std::expected<security::OpenFile, IoError> ModFiles::open_read(const fs::path& path) {
  return security::OpenFile::open(path, *files_);
}

std::expected<std::string, IoError> ModFiles::read_all(const fs::path& path) {
  return security::read_regular_file(path, kReadCap, security::Links::Refuse);
}

std::expected<void, IoError> ModFiles::write_atomic(const fs::path& path, std::string_view bytes) {
  if (auto held = check_not_held(path); !held) return held;
  // The test build's crash points sit on the real layer; a layer a test hands in is used as it is.
  return security::write_atomic(path, bytes, files_ == &security::system_files() ? atomic_write_files() : *files_);
}

ModFiles& system_mod_files() {
  static ModFiles files;
  return files;
}

}  // namespace quenmar::launcher::mods
