#include "quenmar/launcher/platform/file_calls.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "quenmar/security/windows/win32.hpp"

namespace quenmar::launcher::platform {

namespace fs = std::filesystem;

using security::WindowsError;
using security::win::last_error;
using security::win::long_form;

namespace {

IoError windows_error(DWORD code) { return IoError::from_windows(static_cast<WindowsError>(code)); }

__int128 unix_nanos(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01.
  const auto ticks = static_cast<__int128>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  constexpr __int128 kUnixEpoch = 116444736000000000LL;
  return (ticks - kUnixEpoch) * 100;
}

std::expected<EntryFacts, IoError> facts_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
  EntryFacts facts;
  facts.kind =
      security::win::kind_of(info.dwFileAttributes, security::win::reparse_tag_of(handle, info.dwFileAttributes),
                             ::GetFileType(handle) == FILE_TYPE_DISK);
  facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.modified_ns = unix_nanos(info.ftLastWriteTime);
  facts.device = info.dwVolumeSerialNumber;
  facts.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  facts.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return facts;
}

}  // namespace

std::expected<EntryFacts, IoError> entry_facts(const fs::path& path, bool follow_links) {
  // Only the metadata is asked for: this never meets a sharing violation.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      ::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto facts = facts_of_handle(handle);
  ::CloseHandle(handle);
  return facts;
}

std::expected<EntryFacts, IoError> entry_facts(int fd) { return facts_of_handle(security::win::handle_of(fd)); }

std::expected<std::vector<NamedEntry>, IoError> list_entries(const fs::path& folder) {
  // A link at the folder itself is not entered.
  auto self = entry_facts(folder, false);
  if (!self) return std::unexpected(std::move(self.error()));
  if (self->kind != security::FileKind::Folder) return std::unexpected(windows_error(ERROR_DIRECTORY));
  const std::wstring pattern = long_form(folder) + L"\\*";
  std::vector<NamedEntry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::unexpected(last_error());
  }
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    // The listing carries kind, size and time; the identity needs the entry itself.
    const fs::path entry_path = folder / fs::path(name);
    auto facts = entry_facts(entry_path, false);
    if (!facts) {
      if (security::is_not_found_error(facts.error())) continue;  // removed since the folder was read
      ::FindClose(search);
      return std::unexpected(std::move(facts.error()));
    }
    entries.push_back(NamedEntry{security::path_to_utf8(fs::path(name)), *facts});
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(windows_error(error));
  return entries;
}

fs::path spelled_as_on_disk(const fs::path& path) {
  if (!path.has_filename()) return path;
  // A search for the name itself gives the entry's own spelling (also for an 8.3 short name).
  WIN32_FIND_DATAW found{};
  HANDLE search =
      ::FindFirstFileExW(long_form(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  if (found.cFileName[0] == L'\0') return path;
  return path.parent_path() / fs::path(found.cFileName);
}

std::expected<void, IoError> create_folder(const fs::path& folder) {
  if (!::CreateDirectoryW(long_form(folder).c_str(), nullptr)) return std::unexpected(last_error());
  return {};
}

std::expected<void, IoError> remove_empty_folder(const fs::path& folder) {
  if (!::RemoveDirectoryW(long_form(folder).c_str())) return std::unexpected(last_error());
  return {};
}

std::expected<int, IoError> open_file(const fs::path& path, OpenFor how, unsigned permissions) {
  const bool reading = how == OpenFor::Read || how == OpenFor::ReadNoLink;
  const bool append = how == OpenFor::WriteAppend || how == OpenFor::WriteAppendNoLink;
  const bool no_link =
      how == OpenFor::ReadNoLink || how == OpenFor::WriteTruncateNoLink || how == OpenFor::WriteAppendNoLink;
  DWORD flags = (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (reading) flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  if (no_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // A reader lets others go on reading, writing and deleting; while a file is written nobody
  // else writes it, and it may still be renamed or deleted.
  const DWORD access = reading ? GENERIC_READ : (append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE);
  const DWORD share =
      reading ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_DELETE;
  const DWORD disposition = reading ? OPEN_EXISTING : (append ? OPEN_ALWAYS : CREATE_ALWAYS);
  HANDLE handle = ::CreateFileW(long_form(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  if (no_link) {
    auto facts = facts_of_handle(handle);
    if (!facts || facts->kind == security::FileKind::Link) {
      ::CloseHandle(handle);
      if (!facts) return std::unexpected(std::move(facts.error()));
      return std::unexpected(windows_error(ERROR_CANT_RESOLVE_FILENAME));
    }
  }
  return security::win::descriptor_for(handle, reading ? _O_RDONLY : (append ? _O_WRONLY | _O_APPEND : _O_WRONLY));
}

std::expected<std::size_t, IoError> read_some(int fd, std::span<char> buffer) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(security::win::handle_of(fd), buffer.data(), wanted, &count, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(last_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<void, IoError> write_all(int fd, std::span<const char> bytes) {
  const HANDLE handle = security::win::handle_of(fd);
  while (!bytes.empty()) {
    DWORD count = 0;
    const DWORD offered = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle, bytes.data(), offered, &count, nullptr)) return std::unexpected(last_error());
    if (count == 0) return std::unexpected(windows_error(ERROR_WRITE_FAULT));
    bytes = bytes.subspan(count);
  }
  return {};
}

std::expected<void, IoError> flush_to_disk(int fd) {
  if (!::FlushFileBuffers(security::win::handle_of(fd))) return std::unexpected(last_error());
  return {};
}

std::expected<void, IoError> close_file(int fd) {
  // _close closes the handle under the descriptor too.
  if (::_close(fd) != 0) return std::unexpected(IoError::from_os(errno));
  return {};
}

std::expected<std::uint64_t, IoError> free_space(const fs::path& path) {
  ULARGE_INTEGER available{};
  // The bytes free for this user, within any quota, not the whole volume's.
  std::wstring folder = long_form(path);
  if (!folder.ends_with(L'\\')) folder += L'\\';
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    return std::unexpected(last_error());
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace quenmar::launcher::platform
