// A file layer that lets a test make chosen calls fail with chosen errors, including the
// Windows-only ones this machine never reports, and that records what the code under test did.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "quenmar/security/file_services.hpp"

namespace quenmar::security::testing {

class FaultyFiles : public FileLayer {
 public:
  enum class Op { CreateDirectories, CreateNew, OpenRead, Read, Write, Flush, Rename, Remove, Count };

  // After `skip` further calls of `op` pass through, the next `times` calls fail with `error`.
  void fail(Op op, IoError error, int times = 1, int skip = 0);
  // The next write accepts no bytes (and reports no error).
  void write_nothing_once() { write_nothing_ = true; }

  int calls(Op op) const;
  int closes() const;
  // What each read returned, in order.
  std::vector<std::size_t> read_sizes() const;

  std::expected<void, IoError> create_directories(const std::filesystem::path& folder) override;
  std::expected<int, IoError> create_new(const std::filesystem::path& path) override;
  std::expected<int, IoError> open_read(const std::filesystem::path& path) override;
  std::expected<std::size_t, IoError> read(int fd, std::span<char> buffer) override;
  std::expected<std::size_t, IoError> write(int fd, std::span<const char> bytes) override;
  std::expected<void, IoError> flush(int fd) override;
  std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<void, IoError> remove(const std::filesystem::path& path) override;
  void close(int fd) override;

 private:
  struct Fault {
    IoError error;
    int times;
    int skip;
  };
  // Counts the call and returns the error it must fail with, if any.
  std::optional<IoError> take(Op op);

  mutable std::mutex mutex_;
  std::array<int, static_cast<std::size_t>(Op::Count)> calls_{};
  std::array<std::deque<Fault>, static_cast<std::size_t>(Op::Count)> faults_;
  std::vector<std::size_t> reads_;
  int closes_ = 0;
  bool write_nothing_ = false;
};

}  // namespace quenmar::security::testing
