// The download of the package's content-addressed objects into the temporary folder inside the
// game folder: each object streamed to "<digest>.part" while its SHA-256 is computed, resumed
// with a Range request after a broken connection, and renamed to "<digest>" once its length
// and digest are right. An install or repair downloads its objects at most 12 at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/launcher/game_package/inspect.hpp"

namespace quenmar::launcher::game_package {

inline constexpr std::string_view kObjectsPath = "objetos/";
inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr unsigned kDownloadAttempts = 3;
inline constexpr std::size_t kDownloadParallelism = 12;

// The byte counter of one operation's "download" phase, shared by all its objects.
class DownloadCounter {
 public:
  using Report = std::function<void(std::uint64_t done, std::uint64_t total)>;
  DownloadCounter(std::uint64_t total, Report report) : total_(total), report_(std::move(report)) {}
  // Adds bytes and reports the running total.
  void add(std::uint64_t bytes);
  std::uint64_t done() const { return done_.load(); }
  std::uint64_t total() const { return total_; }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::uint64_t total_;
  Report report_;
};

// One object's share of the counter. Counts each byte position of the object once: bytes
// fetched again after a restart, or re-read from a partial file on resumption, are not added
// a second time, so the operation's total is never passed.
class ObjectProgress {
 public:
  explicit ObjectProgress(DownloadCounter& counter) : counter_(counter) {}
  // The object is present up to `position` bytes.
  void reach(std::uint64_t position);

 private:
  DownloadCounter& counter_;
  std::uint64_t counted_ = 0;
};

// What a download waits with between attempts; it returns early (false) once `stop` is set.
using AbortableWait = std::function<bool(std::chrono::milliseconds, const std::atomic<bool>& stop)>;
AbortableWait real_abortable_wait();

// Downloads one object into `folder` (see the file comment). Gives nothing once the complete
// object is there, or the error. `stop` set by another job ends the download early with
// DOWNLOAD_FAILED; the partial file stays for the next operation.
std::expected<void, GamePackageError> fetch_package_object(const api::DownloadClient& client,
                                                           const std::filesystem::path& folder,
                                                           const std::string& sha256, std::uint64_t size,
                                                           ObjectProgress& progress, const std::atomic<bool>& stop,
                                                           const AbortableWait& wait);

// Downloads every object, at most kDownloadParallelism at a time. The first failure stops the
// others and is the result; every job has ended when this returns.
std::expected<void, GamePackageError> download_package_objects(const api::DownloadClient& client,
                                                               const std::filesystem::path& folder,
                                                               const std::vector<DownloadItem>& downloads,
                                                               DownloadCounter& counter,
                                                               const AbortableWait& wait = real_abortable_wait());

}  // namespace quenmar::launcher::game_package
