// File services shared by the whole launcher: atomic replacement, SHA-256 of bytes and files,
// and the retried hashing of files another program may hold open.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quenmar::security {

// Error codes of the Windows file API that this machine's calls never produce but whose meaning
// the retry rules depend on. Errors in this category count as raw operating-system errors.
const std::error_category& windows_error_category();

// Windows error numbers the launcher cares about.
enum class WindowsError : int {
  FileNotFound = 2,
  PathNotFound = 3,
  AccessDenied = 5,
  NotSameDevice = 17,
  SharingViolation = 32,
  LockViolation = 33,
  HandleDiskFull = 39,
  DiskFull = 112,
  UserMappedFile = 1224,
  DiskQuotaExceeded = 1295,
};

// An I/O failure: the operating-system error (when there is one) and its text.
//
// A raw operating-system error has a code in the system category (an errno value here) or in the
// Windows category; its text is the system's message followed by " (os error N)". Errors made from
// a message carry no code.
struct IoError {
  std::error_code code;
  std::string message;
  std::string to_string() const { return message; }

  // From an errno value a system call just reported.
  static IoError from_os(int errno_value);
  // From an error code a system or std::filesystem call reported (std::filesystem reports errno
  // values in the generic category; they are system errors all the same).
  static IoError from_error_code(std::error_code code);
  // From a Windows error number (how tests produce the Windows-only failures).
  static IoError from_windows(WindowsError code);
  // A failure that no system call reported.
  static IoError other(std::string message);

  // The same error with the path it concerns appended to the text.
  IoError at_path(const std::filesystem::path& path) &&;
};

// The file-system calls the services below are made of. Each default is the real call; tests
// override single calls to produce failures this machine never gives on its own.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& folder);
  // Creates a file that must not exist yet, open for reading and writing. An existing name fails
  // with EEXIST.
  virtual std::expected<int, IoError> create_new(const std::filesystem::path& path);
  virtual std::expected<int, IoError> open_read(const std::filesystem::path& path);
  // One read into the buffer; 0 bytes means the end of the file.
  virtual std::expected<std::size_t, IoError> read(int fd, std::span<char> buffer);
  // One write; it may accept fewer bytes than offered.
  virtual std::expected<std::size_t, IoError> write(int fd, std::span<const char> bytes);
  // Flushes the file's content to the disk.
  virtual std::expected<void, IoError> flush(int fd);
  // Renames `from` over `to`, replacing an existing `to` in one step.
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::expected<void, IoError> remove(const std::filesystem::path& path);
  virtual void close(int fd);
};

// The real file system.
FileLayer& system_files();

// A file open for reading. It closes itself when it goes out of scope.
class OpenFile {
 public:
  // Opens for reading; other programs may go on reading, writing and deleting the file.
  static std::expected<OpenFile, IoError> open(const std::filesystem::path& path, FileLayer& files = system_files());

  OpenFile(int fd, FileLayer& files) : fd_(fd), files_(&files) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), files_(other.files_) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  int fd() const { return fd_; }
  std::expected<std::size_t, IoError> read(std::span<char> buffer) { return files_->read(fd_, buffer); }
  // Size of the open file in bytes.
  std::expected<std::uint64_t, IoError> size() const;
  void close();

 private:
  int fd_;
  FileLayer* files_;
};

// Replaces `target` with exactly `bytes` through a temporary file in the same folder; on any
// failure the target keeps its old content and no temporary file is left behind.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                          FileLayer& files);
// With `owner_only` the new file is readable and writable by its owner alone (0600).
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes, FileLayer& files,
                                          bool owner_only);
// The same with the new content given in pieces, written one after the other.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                          FileLayer& files);
// The same with the pieces handed over one at a time: `next` gives the next piece (valid until
// it is called again), or none after the last, and may wait for it. What `next` throws leaves
// the target as it was and no temporary file behind, and goes on to the caller.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target,
                                          const std::function<std::optional<std::string_view>()>& next,
                                          FileLayer& files);
// The same replacement for a copy of bytes that may be private: the new file is 0600.
std::expected<void, IoError> write_atomic_private(const std::filesystem::path& target, std::string_view bytes);

// How read_regular_file treats a symbolic link at the path itself.
enum class Links {
  Follow,  // the link's target is read, if it is a regular file
  Refuse,  // the open fails with ELOOP: the bytes can only come from the file at the path
};

// Reads the whole of one of the launcher's own files (settings, state files, caches) without
// ever waiting: opened with O_NONBLOCK (a FIFO cannot hold the open), checked to be a regular
// file (a FIFO, a device or a folder fails with EINVAL-like "not a regular file"), then read
// to its end but never more than `max_bytes` (a larger file fails with EFBIG). A missing file
// fails with ENOENT, so callers can tell it from an unreadable one.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                      Links links = Links::Follow);

// Opens a file for reading the same way, without waiting and only when it is a regular file (a
// link at the path refused with Links::Refuse), for callers that read it in pieces.
std::expected<OpenFile, IoError> open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

// Opens one of the launcher's own files for appending (the day's log), created with `mode`
// when missing, the same way: never following a link at the path, never waiting on a FIFO,
// and only when it is a regular file. The descriptor is blocking again when it is returned.
std::expected<int, IoError> open_regular_file_for_append(const std::filesystem::path& path, unsigned mode);

// Whether a file name has the form of write_atomic's temporary files.
bool is_temporary_name(std::string_view name);

// Removes from `folder` (not below it) the regular files named like write_atomic's temporary
// files whose last change is older than `older_than`: what an interrupted write left behind.
// Links, folders and other names are left alone; every failure is ignored. Gives the count.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds older_than = std::chrono::seconds(60));

// What becomes of one of our temporary files that an interrupted operation left in a folder.
struct TemporaryFate {
  enum class Kind {
    Remove,  // its content is kept elsewhere (or it is empty): delete it
    MoveTo,  // it may hold the only copy of something: move it to `destination` first
    Leave,   // not to be touched now
  };
  Kind kind = Kind::Leave;
  std::filesystem::path destination;
};
// Told each file with its size and SHA-256; decides its fate.
using TemporaryJudge =
    std::function<TemporaryFate(const std::filesystem::path& file, std::uint64_t size, const std::string& sha256)>;

// Clears `folder` (not below it) of the regular files named like write_atomic's temporaries,
// whatever their age: for an operation that holds the folder's writer flag, so that no write of
// ours runs there meanwhile and every such file is a leftover of a killed one. Links, folders,
// other names and files that cannot be read are left alone. A file sent elsewhere is renamed
// there (its folder created), or on another volume copied, checked by SHA-256 and only then
// deleted; when that fails it stays where it is. Gives the number of files deleted or moved.
std::size_t clear_own_temporaries(const std::filesystem::path& folder, const TemporaryJudge& judge);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Size of the reads of hash_file_sha256; memory stays constant however large the file.
inline constexpr std::size_t kHashReadSize = 128 * 1024;

// Lower-case hexadecimal SHA-256 of the whole content of an open file, read in kHashReadSize
// pieces. The file is closed before this returns, on success and on failure alike.
std::expected<std::string, IoError> hash_file_sha256(OpenFile file);

// How the retried operations wait: the real sleep, or a virtual clock in tests.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
Sleeper real_sleeper();

// Waits before the 2nd to 6th attempt of an operation that failed because the file is in use.
inline constexpr std::array<std::chrono::milliseconds, 5> kInUseRetryWaits{
    std::chrono::milliseconds(200), std::chrono::milliseconds(400), std::chrono::milliseconds(800),
    std::chrono::milliseconds(1600), std::chrono::milliseconds(3200)};

// What a failed file call means, whichever system reported it. This is the one reading of the
// systems' error numbers: the file services, the game package, the mods and the platform layer all
// ask it, so that one failure gets one answer everywhere. Only raw operating-system errors are
// read; an error made from a message, or one of another category, is Other.
enum class FileFault {
  Other,
  // The file, or a folder on its way, is not there. A name on the way that is a file, not a
  // folder, means the same: nothing can be at the path (ENOENT, ENOTDIR; Windows 2, 3, 15, 53, 161
  // and 267, the folder name that is not a folder's).
  Missing,
  // Another program holds the file: a sharing or lock violation, an open user-mapped section
  // (Windows 32, 33, 1224); here a lock or lease (EAGAIN) or a running program (ETXTBSY).
  HeldElsewhere,
  // Access denied (Windows 5, EACCES). Windows says so of a file being deleted or held for
  // deletion too, which is why the retries wait on it.
  AccessDenied,
  // A rule of the file system refuses it (EPERM: a sticky folder, an immutable file); no wait helps.
  NotPermitted,
  // The volume or the user's quota is full (ENOSPC, EDQUOT; Windows 39, 112, 1295).
  NoSpace,
  // The name is taken (EEXIST; Windows 80, 183).
  Exists,
  // A rename across volumes (EXDEV; Windows 17).
  OtherVolume,
};
FileFault file_fault(const IoError& error);

// The questions callers ask, each answered by file_fault alone.
// Missing: the file or a folder on its way does not exist.
bool is_not_found_error(const IoError& error);
// Exists: a name is already taken.
bool is_exists_error(const IoError& error);
// HeldElsewhere: another program holds the file (what the reports call "in use").
bool is_held_elsewhere_error(const IoError& error);
// AccessDenied or NotPermitted: refused for lack of rights.
bool is_access_denied_error(const IoError& error);
// NoSpace: the disk or the quota is full.
bool is_no_space_error(const IoError& error);
// OtherVolume: a rename must become a copy.
bool is_other_volume_error(const IoError& error);

// Whether a retry may get past the failure: HeldElsewhere or AccessDenied, that is access denied,
// sharing violation, lock violation and an open user-mapped section.
bool is_file_in_use_error(const IoError& error);

// Runs `attempt` (returning std::expected<T, IoError>) up to 6 times, waiting kInUseRetryWaits
// between attempts, as long as it fails with an in-use error. Returns the first success, the first
// other error, or the error of the 6th attempt.
template <class Attempt>
auto retry_while_in_use(Attempt&& attempt, const Sleeper& sleep) -> decltype(attempt()) {
  auto result = attempt();
  for (auto wait : kInUseRetryWaits) {
    if (result.has_value() || !is_file_in_use_error(result.error())) return result;
    sleep(wait);
    result = attempt();
  }
  return result;
}

// Lower-case hexadecimal SHA-256 of a file's content, retried while another program holds it.
std::expected<std::string, IoError> hash_file_with_retry(const std::filesystem::path& path);
std::expected<std::string, IoError> hash_file_with_retry(const std::filesystem::path& path, const Sleeper& sleep,
                                                         FileLayer& files = system_files());

// The same operation under the name the package inspection uses.
std::expected<std::string, IoError> read_and_hash_with_retry(const std::filesystem::path& path);
std::expected<std::string, IoError> read_and_hash_with_retry(const std::filesystem::path& path, const Sleeper& sleep,
                                                             FileLayer& files = system_files());

}  // namespace quenmar::security
