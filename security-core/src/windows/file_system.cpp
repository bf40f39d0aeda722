// The file system of Windows: the wide-character Win32 calls, with the launcher's descriptors
// being C runtime descriptors over the handles (_open_osfhandle), so that the FileLayer's
// interface is the same on both systems.
#include "quenmar/security/file_system.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "../os_files.hpp"
#include "quenmar/security/unicode_text.hpp"
#include "quenmar/security/windows/win32.hpp"

namespace quenmar::security {

namespace fs = std::filesystem;

namespace win {

IoError last_error() { return IoError::from_windows(static_cast<WindowsError>(::GetLastError())); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::expected<int, IoError> descriptor_for(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::unexpected(IoError::other("no descriptor is left for the open file"));
  }
  return fd;
}

std::wstring long_form(const fs::path& path) {
  std::wstring text = path.native();
  for (auto& c : text) {
    if (c == L'/') c = L'\\';
  }
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // The "\\?\" form lifts the 260-character limit but takes the path literally, so it is only
  // given to absolute paths, without "." or ".." parts.
  const bool drive_absolute = text.size() >= 3 && text[1] == L':' && text[2] == L'\\';
  const bool unc = text.starts_with(L"\\\\");
  if (!drive_absolute && !unc) return text;
  if (text.find(L"\\.\\") != std::wstring::npos || text.ends_with(L"\\.") || text.find(L"\\..") != std::wstring::npos) {
    const fs::path normal = path.lexically_normal();
    if (normal.native() != path.native()) return long_form(normal);
  }
  if (unc) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::uint64_t unix_millis(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01.
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  if (ticks < kUnixEpoch) return 0;
  return (ticks - kUnixEpoch) / 10'000;
}

bool redirects(DWORD attributes, DWORD reparse_tag) {
  // Symbolic links and junctions lead elsewhere; other reparse points (deduplicated or cloud
  // files) are ordinary files to the programs that read them.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

FileKind kind_of(DWORD attributes, DWORD reparse_tag, bool disk_file) {
  if (redirects(attributes, reparse_tag)) return FileKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) || !disk_file) return FileKind::Other;
  return FileKind::File;
}

DWORD reparse_tag_of(HANDLE handle, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  FILE_ATTRIBUTE_TAG_INFO tags{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tags, sizeof tags)) return 0;
  return tags.ReparseTag;
}

}  // namespace win

using win::last_error;
using win::long_form;

// ---- the FileLayer's real calls ----

std::expected<void, IoError> FileLayer::create_directories(const fs::path& folder) {
  // One level at a time in the long form: std::filesystem's own version stops at 260 characters,
  // and takes a "\\?\" path (a final path) apart wrongly.
  // The standard library does not count a "\\?\" path as absolute: it would prefix the current folder.
  const bool verbatim = folder.native().starts_with(L"\\\\?\\") || folder.native().starts_with(L"\\\\.\\");
  std::wstring text = long_form(verbatim || folder.is_absolute() ? folder : fs::absolute(folder));
  while (text.size() > 1 && text.back() == L'\\') text.pop_back();
  // The levels start after the volume: "\\?\C:\" or "\\?\UNC\server\share\".
  std::size_t start = 0;
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    start = text.find(L'\\', text.find(L'\\', 8) + 1);
  } else if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
    start = text.find(L'\\', 4);
  } else {
    start = text.find(L'\\');
  }
  if (start == std::wstring::npos) start = text.size();
  for (std::size_t end = start + 1; end <= text.size(); ++end) {
    if (end < text.size() && text[end] != L'\\') continue;
    const std::wstring level = text.substr(0, end);
    if (level.ends_with(L'\\')) continue;
    if (::CreateDirectoryW(level.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(level.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    }
    return std::unexpected(IoError::from_windows(static_cast<WindowsError>(error)));
  }
  return {};
}

std::expected<int, IoError> FileLayer::create_new(const fs::path& path) {
  // Shared for deletion, so that the finished file can be renamed over its target while this
  // descriptor is still open; nobody else may write it meanwhile.
  HANDLE handle =
      ::CreateFileW(long_form(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return win::descriptor_for(handle, _O_RDWR);
}

std::expected<int, IoError> FileLayer::open_read(const fs::path& path) {
  // Other programs may go on reading, writing and deleting the file; a program that holds it
  // without sharing makes this fail with a sharing violation, which counts as in use.
  HANDLE handle =
      ::CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return win::descriptor_for(handle, _O_RDONLY);
}

std::expected<std::size_t, IoError> FileLayer::read(int fd, std::span<char> buffer) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(win::handle_of(fd), buffer.data(), wanted, &count, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(last_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<std::size_t, IoError> FileLayer::write(int fd, std::span<const char> bytes) {
  DWORD count = 0;
  const DWORD offered = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  if (!::WriteFile(win::handle_of(fd), bytes.data(), offered, &count, nullptr)) return std::unexpected(last_error());
  return static_cast<std::size_t>(count);
}

std::expected<void, IoError> FileLayer::flush(int fd) {
  if (!::FlushFileBuffers(win::handle_of(fd))) return std::unexpected(last_error());
  return {};
}

namespace {

// Renames with POSIX semantics (Windows 10 1809 and later): the target is replaced even while
// others hold it open with deletion shared, as the launcher's own readers do. The classic rename
// refuses a target that anyone holds open. False when the system does not offer it. A folder
// opens only with backup semantics; without them every folder's rename was refused (5).
std::optional<std::expected<void, IoError>> rename_replacing_open_target(const std::wstring& from,
                                                                         const std::wstring& to) {
  HANDLE handle =
      ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::expected<void, IoError>(std::unexpected(last_error()));
  // FILE_RENAME_INFO with its Flags member (older headers name only the BOOLEAN in its place).
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const BOOL renamed = ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  const DWORD error = renamed ? 0 : ::GetLastError();
  if (renamed) ::FlushFileBuffers(handle);  // the rename itself on the disk before it counts as done
  ::CloseHandle(handle);
  if (renamed) return std::expected<void, IoError>{};
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return std::nullopt;
  }
  return std::expected<void, IoError>(std::unexpected(IoError::from_windows(static_cast<WindowsError>(error))));
}

}  // namespace

std::expected<void, IoError> FileLayer::rename(const fs::path& from, const fs::path& to) {
  // Replaces an existing target in one step, and only returns once the change is on the disk.
  const std::wstring source = long_form(from), target = long_form(to);
  if (auto done = rename_replacing_open_target(source, target)) return std::move(*done);
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, IoError> FileLayer::remove(const fs::path& path) {
  if (!::DeleteFileW(long_form(path).c_str())) return std::unexpected(last_error());
  return {};
}

void FileLayer::close(int fd) { ::_close(fd); }

std::expected<std::uint64_t, IoError> OpenFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(win::handle_of(fd_), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// ---- status and listings ----

namespace {

std::expected<FileStatus, IoError> status_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
  FileStatus status;
  status.kind = win::kind_of(info.dwFileAttributes, win::reparse_tag_of(handle, info.dwFileAttributes),
                             ::GetFileType(handle) == FILE_TYPE_DISK);
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.modified_unix_ms = win::unix_millis(info.ftLastWriteTime);
  status.identity =
      file_identity_of(info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  return status;
}

}  // namespace

std::expected<FileStatus, IoError> file_status(const fs::path& path, Links links) {
  // No access is asked for, only the metadata: this never meets a sharing violation.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      ::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto status = status_of_handle(handle);
  ::CloseHandle(handle);
  return status;
}

std::expected<FileStatus, IoError> os::file_status_by_text(const std::string& path, Links links) {
  return file_status(path_from_utf8(path), links);
}

std::expected<FileStatus, IoError> file_status(int fd) { return status_of_handle(win::handle_of(fd)); }

std::expected<std::vector<FolderEntry>, IoError> list_folder(const fs::path& folder) {
  // A link at the folder itself is not entered.
  auto self = file_status(folder, Links::Refuse);
  if (!self) return std::unexpected(std::move(self.error()));
  if (self->kind != FileKind::Folder) {
    return std::unexpected(IoError::from_windows(static_cast<WindowsError>(ERROR_DIRECTORY)));
  }
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = long_form(folder) + L"\\*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
    return std::unexpected(last_error());
  }
  std::vector<FolderEntry> entries;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    // A listing's reserved word holds the entry's reparse tag.
    FolderEntry entry{path_to_utf8(fs::path(name)), win::kind_of(found.dwFileAttributes, found.dwReserved0)};
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(IoError::from_windows(static_cast<WindowsError>(error)));
  return entries;
}

// The listing's entries carry no query relative to the folder here: the caller asks by the path.
// Never holds a folder here (list_folder_looking leaves it empty).
void HeldFolder::release() { fd_ = -1; }

std::expected<FileStatus, IoError> file_status_in(const HeldFolder&, const std::string&, Links) {
  return std::unexpected(IoError::from_error_code(std::make_error_code(std::errc::bad_file_descriptor)));
}

std::expected<void, IoError> list_folder_looking(const fs::path& folder, const std::function<bool(const FolderEntry&)>&,
                                                 HeldFolder*, std::vector<LookedEntry>& entries) {
  entries.clear();
  auto listed = list_folder(folder);
  if (!listed) return std::unexpected(std::move(listed.error()));
  entries.reserve(listed->size());
  for (FolderEntry& entry : *listed) entries.push_back(LookedEntry{std::move(entry)});
  return {};
}

fs::path path_from_utf8(std::string_view text) {
  // Bytes that are no UTF-8 (which the standard library's conversion throws on) become U+FFFD.
  return fs::path(utf8_to_wide(text));
}

std::string path_to_utf8(const fs::path& path) {
  // std::filesystem converts UTF-16 to UTF-8 here too, but throws on a lone surrogate, which an
  // NTFS name can hold: that becomes U+FFFD.
  return wide_to_utf8(path.native());
}

namespace {

// The path as Win32 reads it: made absolute, "/" turned into "\", "." and ".." taken out and the
// dots and spaces that end a name dropped (C:\Games\SA. is C:\Games\SA). A "\\?\" path is taken
// literally, as Win32 takes it. None when the text names a device (C:\x\CON is the console) or
// cannot be read.
std::optional<std::wstring> win32_meaning(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return std::nullopt;
  return full;
}

// Wine gives no final path longer than MAX_PATH (GetFinalPathNameByHandleW answers
// ERROR_MORE_DATA for every buffer there): such a path is put together from the volume the
// path lies on and the open file's name on that volume, when the file is on that volume.
std::optional<std::wstring> final_path_on_own_volume(HANDLE handle, const std::wstring& long_path) {
  std::wstring volume(long_path.size() + 1, L'\0');
  if (!::GetVolumePathNameW(long_path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return std::nullopt;
  volume.resize(std::wcslen(volume.c_str()));
  // The same volume serial number for the volume's root and the open file.
  BY_HANDLE_FILE_INFORMATION root_info{};
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE root =
      ::CreateFileW(volume.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root == INVALID_HANDLE_VALUE) return std::nullopt;
  const bool same_volume = ::GetFileInformationByHandle(root, &root_info) &&
                           ::GetFileInformationByHandle(handle, &info) &&
                           root_info.dwVolumeSerialNumber == info.dwVolumeSerialNumber;
  ::CloseHandle(root);
  if (!same_volume) return std::nullopt;
  std::vector<DWORD> buffer((sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t)) / sizeof(DWORD) + 1);
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
    return std::nullopt;
  }
  const auto* name_info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  const std::wstring name(name_info->FileName, name_info->FileNameLength / sizeof(wchar_t));
  if (!name.starts_with(L"\\")) return std::nullopt;
  while (volume.ends_with(L"\\")) volume.pop_back();
  if (volume.starts_with(L"\\\\?\\")) volume.erase(0, 4);
  if (volume.size() == 2 && volume[1] == L':') return L"\\\\?\\" + volume + name;
  if (volume.starts_with(L"UNC\\")) return L"\\\\?\\" + volume + name;
  if (volume.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + volume.substr(2) + name;
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, IoError> final_path(const fs::path& path) {
  // The folder Win32 would open for this text, also beyond 260 characters, where only the
  // "\\?\" form reaches, which by itself would take a trailing dot as part of the name.
  const auto meant = win32_meaning(path);
  if (!meant) return std::unexpected(IoError::from_windows(static_cast<WindowsError>(ERROR_INVALID_NAME)));
  const std::wstring opened = long_form(fs::path(*meant));
  HANDLE handle =
      ::CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD code = ::GetLastError();
      std::optional<std::wstring> long_final;
      if (code == ERROR_MORE_DATA) long_final = final_path_on_own_volume(handle, opened);
      ::CloseHandle(handle);
      if (long_final) return fs::path(std::move(*long_final));
      return std::unexpected(IoError::from_windows(static_cast<WindowsError>(code)));
    }
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  ::CloseHandle(handle);
  return fs::path(text);
}

fs::path without_verbatim_prefix(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
  const bool drive = text.size() >= 6 && text.starts_with(L"\\\\?\\") && text[5] == L':' &&
                     ((text[4] >= L'A' && text[4] <= L'Z') || (text[4] >= L'a' && text[4] <= L'z'));
  return drive ? fs::path(text.substr(4)) : path;
}

std::expected<void, IoError> remove_tree(const fs::path& folder) {
  auto status = file_status(folder, Links::Refuse);
  if (!status) {
    if (is_not_found_error(status.error())) return {};
    return std::unexpected(std::move(status.error()).at_path(folder));
  }
  const std::wstring text = long_form(folder);
  if (status->kind != FileKind::Folder) {
    // A file, or a link of either kind: the link goes, never what it points to.
    const DWORD attributes = ::GetFileAttributesW(text.c_str());
    const bool folder_link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      ::SetFileAttributesW(text.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const BOOL removed = folder_link ? ::RemoveDirectoryW(text.c_str()) : ::DeleteFileW(text.c_str());
    if (!removed) return std::unexpected(last_error().at_path(folder));
    return {};
  }
  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(std::move(entries.error()).at_path(folder));
  for (const auto& entry : *entries) {
    if (auto removed = remove_tree(folder / path_from_utf8(entry.name)); !removed) return removed;
  }
  if (!::RemoveDirectoryW(text.c_str())) return std::unexpected(last_error().at_path(folder));
  return {};
}

std::expected<void, IoError> copy_file_over(const fs::path& from, const fs::path& to) {
  if (!::CopyFileW(long_form(from).c_str(), long_form(to).c_str(), FALSE)) return std::unexpected(last_error());
  return {};
}

// ---- the launcher's own files ----

namespace os {

std::expected<int, IoError> open_regular(const fs::path& path, RegularOpen how, unsigned) {
  const bool append = how == RegularOpen::Append;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (how != RegularOpen::Read) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // The launcher's own files: others may go on reading, writing and deleting them, as here. Each
  // write of an appender lands whole at the end, so two appenders of a day's log interleave lines.
  HANDLE handle = ::CreateFileW(long_form(path).c_str(), append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                append ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error().at_path(path));
  auto status = status_of_handle(handle);
  if (!status) {
    ::CloseHandle(handle);
    return std::unexpected(std::move(status.error()).at_path(path));
  }
  if (status->kind == FileKind::Link) {
    ::CloseHandle(handle);
    return std::unexpected(IoError::from_windows(static_cast<WindowsError>(ERROR_CANT_RESOLVE_FILENAME)).at_path(path));
  }
  if (status->kind != FileKind::File) {
    ::CloseHandle(handle);
    return std::unexpected(IoError::other("not a regular file").at_path(path));
  }
  return win::descriptor_for(handle, append ? _O_WRONLY | _O_APPEND : _O_RDONLY);
}

std::expected<void, IoError> restrict_to_owner(int) {
  // The launcher's private files live in the user's own profile folders, whose inherited access
  // already leaves out other users.
  return {};
}

const std::error_category& errno_category() { return std::generic_category(); }

IoError too_large() { return IoError::from_windows(static_cast<WindowsError>(ERROR_FILE_TOO_LARGE)); }

std::string windows_message(int code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || !text) return "Windows error " + std::to_string(code);
  std::wstring message(text, length);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return path_to_utf8(fs::path(message));
}

}  // namespace os

}  // namespace quenmar::security

// ---- the launcher's own folders, held open ----

namespace quenmar::security {

namespace {

IoError windows_error(DWORD code) { return IoError::from_windows(static_cast<WindowsError>(code)); }

bool plain_name(const fs::path& name) {
  const std::wstring& text = name.native();
  return !text.empty() && text != L"." && text != L".." && text.find_first_of(L"\\/:") == std::wstring::npos;
}

IoError not_a_name(const fs::path& name) { return windows_error(ERROR_INVALID_NAME).at_path(name); }

// The folder itself, never what a junction or link there leads to. Not shared for deletion:
// while the handle is open nobody can rename or remove the folder, nor put anything at its name.
std::expected<HANDLE, IoError> open_own_folder(const fs::path& path, OwnFolder::Missing missing,
                                               OwnFolder::AtLink at_link) {
  const std::wstring text = long_form(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    HANDLE handle = ::CreateFileW(text.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && missing == OwnFolder::Missing::Create) {
        if (auto made = system_files().create_directories(path); !made) {
          return std::unexpected(std::move(made.error()).at_path(path));
        }
        continue;
      }
      return std::unexpected(windows_error(error).at_path(path));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
      auto error = last_error();
      ::CloseHandle(handle);
      return std::unexpected(std::move(error).at_path(path));
    }
    const DWORD tag = win::reparse_tag_of(handle, info.dwFileAttributes);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ::CloseHandle(handle);
      if (!win::redirects(info.dwFileAttributes, tag) || at_link == OwnFolder::AtLink::Refuse) {
        return std::unexpected(windows_error(ERROR_CANT_ACCESS_FILE).at_path(path));
      }
      // A junction or folder link is removed as a folder, a file link as a file: only the link.
      const BOOL removed = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(text.c_str())
                                                                              : ::DeleteFileW(text.c_str());
      if (!removed && ::GetLastError() != ERROR_FILE_NOT_FOUND) return std::unexpected(last_error().at_path(path));
      continue;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::CloseHandle(handle);
      return std::unexpected(windows_error(ERROR_DIRECTORY).at_path(path));
    }
    return handle;
  }
  return std::unexpected(windows_error(ERROR_CANT_ACCESS_FILE).at_path(path));
}

}  // namespace

std::expected<OwnFolder, IoError> OwnFolder::open(const fs::path& path, Missing missing, AtLink at_link) {
  auto handle = open_own_folder(path, missing, at_link);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return OwnFolder(path, reinterpret_cast<std::intptr_t>(*handle));
}

OwnFolder::OwnFolder(fs::path path, std::intptr_t handle) : path_(std::move(path)), here_(path_), handle_(handle) {}

void OwnFolder::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// The held handle keeps the folder at its path, so that the names below it are the folder's.
std::expected<std::vector<FolderEntry>, IoError> OwnFolder::list() const { return list_folder(here_); }

std::expected<FileStatus, IoError> OwnFolder::status(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  auto status = file_status(here_ / name, Links::Refuse);
  if (!status) return std::unexpected(std::move(status.error()).at_path(path_ / name));
  return status;
}

std::expected<OpenFile, IoError> OwnFolder::open_regular(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  auto fd = os::open_regular(here_ / name, os::RegularOpen::ReadNoFollow, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OpenFile(*fd, system_files());
}

std::expected<void, IoError> OwnFolder::remove(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  auto status = file_status(here_ / name, Links::Refuse);
  if (status && status->kind == FileKind::Folder)
    return std::unexpected(windows_error(ERROR_ACCESS_DENIED).at_path(path_ / name));
  return security::remove_tree(here_ / name);
}

std::expected<void, IoError> OwnFolder::remove_tree(const fs::path& name) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  return security::remove_tree(here_ / name);
}

std::expected<void, IoError> OwnFolder::rename(const fs::path& from, const OwnFolder& destination,
                                               const fs::path& to) const {
  if (!plain_name(from)) return std::unexpected(not_a_name(from));
  if (!plain_name(to)) return std::unexpected(not_a_name(to));
  return system_files().rename(here_ / from, destination.here_ / to);
}

std::expected<OwnFolder, IoError> OwnFolder::child(const fs::path& name, Missing missing, AtLink at_link) const {
  if (!plain_name(name)) return std::unexpected(not_a_name(name));
  return open(path_ / name, missing, at_link);
}

}  // namespace quenmar::security
