/*
 * Puts planned failures in front of the real file layer and keeps a record of the calls made. Each
 * override except close first asks take, which counts the call and may return an error; otherwise
 * the call goes on to FileLayer. Faults wait in one queue per operation, and one mutex guards the
 * queues and the counters.
 */
#include "support/faulty_files.hpp"

namespace quenmar::security::testing {

namespace fs = std::filesystem;

void FaultyFiles::fail(Op op, IoError error, int times, int skip) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<std::size_t>(op)].push_back(Fault{std::move(error), times, skip});
}

// Only the front fault is looked at, so the skip count of a later one starts once the earlier one
// is used up. With times 2 and skip 1, the first call passes, the second and third fail, and the
// fourth passes.
std::optional<IoError> FaultyFiles::take(Op op) {
  std::lock_guard lock(mutex_);
  auto index = static_cast<std::size_t>(op);
  ++calls_[index];
  auto& queue = faults_[index];
  if (queue.empty()) return std::nullopt;
  auto& fault = queue.front();
  if (fault.skip > 0) {
    --fault.skip;
    return std::nullopt;
  }
  // Copied before pop_front, which destroys the element that `fault` refers to.
  IoError error = fault.error;
  if (--fault.times <= 0) queue.pop_front();
  return error;
}

int FaultyFiles::calls(Op op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(op)];
}

int FaultyFiles::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::vector<std::size_t> FaultyFiles::read_sizes() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::expected<void, IoError> FaultyFiles::create_directories(const fs::path& folder) {
  if (auto error = take(Op::CreateDirectories)) return std::unexpected(*error);
  return FileLayer::create_directories(folder);
}

std::expected<int, IoError> FaultyFiles::create_new(const fs::path& path) {
  if (auto error = take(Op::CreateNew)) return std::unexpected(*error);
  return FileLayer::create_new(path);
}

std::expected<int, IoError> FaultyFiles::open_read(const fs::path& path) {
  if (auto error = take(Op::OpenRead)) return std::unexpected(*error);
  return FileLayer::open_read(path);
}

std::expected<std::size_t, IoError> FaultyFiles::read(int fd, std::span<char> buffer) {
  if (auto error = take(Op::Read)) return std::unexpected(*error);
  auto count = FileLayer::read(fd, buffer);
  // Tests for success, not for a nonzero count, so a read of 0 bytes at the end of the file is
  // recorded too, while failed reads are not.
  if (count) {
    std::lock_guard lock(mutex_);
    reads_.push_back(*count);
  }
  return count;
}

std::expected<std::size_t, IoError> FaultyFiles::write(int fd, std::span<const char> bytes) {
  if (auto error = take(Op::Write)) return std::unexpected(*error);
  {
    std::lock_guard lock(mutex_);
    // Reached only when no planned fault took the call, so the empty write stays pending through a
    // failing one.
    if (write_nothing_) {
      write_nothing_ = false;
      return std::size_t{0};
    }
  }
  return FileLayer::write(fd, bytes);
}

std::expected<void, IoError> FaultyFiles::flush(int fd) {
  if (auto error = take(Op::Flush)) return std::unexpected(*error);
  return FileLayer::flush(fd);
}

std::expected<void, IoError> FaultyFiles::rename(const fs::path& from, const fs::path& to) {
  if (auto error = take(Op::Rename)) return std::unexpected(*error);
  return FileLayer::rename(from, to);
}

std::expected<void, IoError> FaultyFiles::remove(const fs::path& path) {
  if (auto error = take(Op::Remove)) return std::unexpected(*error);
  return FileLayer::remove(path);
}

void FaultyFiles::close(int fd) {
  {
    std::lock_guard lock(mutex_);
    ++closes_;
  }
  FileLayer::close(fd);
}

}  // namespace quenmar::security::testing
