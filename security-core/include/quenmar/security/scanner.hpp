// The game-folder scan: every file the manifest's scan roots select is sized, looked up in the
// scan cache, hashed when the cache cannot vouch for it, read for its PE header and signer, and
// judged by the file classification. One result per file; the whole scan fails only when the
// file list cannot be made or the workers cannot run.
//
// The scan has a worker pool of its own (1 to 16 threads, from the manifest) and reports its
// progress through a callback, one call per finished file; it knows nothing of the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/security/classifier.hpp"
#include "quenmar/security/error.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/game_path.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/security/pe.hpp"
#include "quenmar/security/scan_cache.hpp"
#include "quenmar/security/signature_info.hpp"
#include "quenmar/security/walk.hpp"

namespace quenmar::security {

// The scan's settings, taken from the active manifest.
struct ScanConfig {
  std::filesystem::path game_folder;
  std::vector<std::string> roots;               // as the manifest writes them
  std::vector<GameRelativePath> always_rehash;  // never taken from the cache
  std::set<std::string> extensions;             // without the dot, compared ignoring ASCII case
  std::uint64_t max_file_bytes = 0;             // larger files are not read
  std::uint64_t hash_concurrency = 1;           // worker threads, clamped to 1..16
  std::uint64_t manifest_version = 0;           // stamped on the cache entries
};

inline constexpr std::uint64_t kMaxScanWorkers = 16;

// The workers a scan runs with for a configured concurrency: 0 gives 1, above 16 gives 16.
std::uint64_t scan_worker_count(std::uint64_t hash_concurrency);

enum class ScanFileStatus : std::uint8_t {
  Verified = 0,
  Blocked = 1,
  Inaccessible = 2,
  ChangedDuringScan = 3,
  TooLarge = 4,
};

// "Verified", "Blocked", "Inaccessible", "ChangedDuringScan", "TooLarge" (the logs' names).
std::string_view scan_file_status_name(ScanFileStatus status);

inline constexpr std::string_view kFileNotInspected = "File could not be inspected";
inline constexpr std::string_view kFileNotHashed = "File could not be hashed";
inline constexpr std::string_view kFileChanged = "File changed during scan";
inline constexpr std::string_view kFileTooLarge = "File exceeds the manifest scan limit";
inline constexpr std::string_view kRequiredFileMissing = "Required file is missing";

struct PeFacts {
  PeArchitecture architecture = PeArchitecture::X86;
  std::uint32_t timestamp = 0;
  std::string structural_digest;
  friend bool operator==(const PeFacts&, const PeFacts&) = default;
};

// What the scan established about a PE image besides its digest: the image's facts and its
// signer.
struct ImageFacts {
  PeFacts pe;
  SignatureInfo signature;
};

// What the scan established about a file it could judge.
struct FileFacts {
  CacheMetadata metadata;
  std::string sha256;  // computed now or taken from the cache
  // Only for a PE image, which few files of a game folder are; the copies of a result share it.
  std::shared_ptr<const ImageFacts> image;

  // None for a file that is not a PE image.
  const PeFacts* pe() const { return image ? &image->pe : nullptr; }
  // "UNAVAILABLE" for a file that is not a PE image.
  const SignatureInfo& signature() const;
};

struct FileScanResult {
  GameRelativePath path;
  ScanFileStatus status = ScanFileStatus::Verified;
  // Inaccessible, ChangedDuringScan and TooLarge; and a Blocked required file that is missing.
  // One of the texts above (kFileNotInspected, ...), which last as long as the program.
  std::optional<std::string_view> message;
  std::optional<FileFacts> facts;      // Verified and Blocked only (none for a missing file)
  std::optional<FileVerdict> verdict;  // Verified and Blocked only

  bool passed() const { return status == ScanFileStatus::Verified; }
};

// The result of a file that could not be judged: no facts, no verdict. `message` is kept as it is
// given: one of the texts above.
FileScanResult scan_failure_record(const ScanTarget& target, ScanFileStatus status, std::string_view message);

// One "scan-progress" event.
struct ScanProgress {
  std::uint64_t checked = 0;  // files finished so far, this one included
  std::uint64_t total = 0;    // files the walk found
  std::uint32_t percent = 0;  // checked * 100 / total; 100 when total is 0
  std::string current_item;   // the file just finished
  // The event as compact JSON text, what to_json below gives once dumped; made as the event is
  // sent.
  std::string json;
};

// {"stage":"game-files","checked":..,"total":..,"percent":..,"currentItem":..}
void to_json(nlohmann::ordered_json& json, const ScanProgress& progress);
// The same as compact JSON text (`current_item` is valid UTF-8, as every game-relative path is).
std::string progress_json_text(const ScanProgress& progress);

// Called once per finished file, one call at a time and in the order of `checked`. A sink that
// throws is ignored.
using ProgressSink = std::function<void(const ScanProgress&)>;
// The same events handed over in batches: each call gets the events of one or more finished
// files, one event per file, in the order of `checked`. One worker sends at a time; the others
// leave their events to it and go on with their files. A sink that throws is ignored.
using ProgressBatchSink = std::function<void(std::span<const ScanProgress>)>;

// The signature summary of an existing file (the platform's verify_file_signature).
using SignatureCheck = std::function<SignatureInfo(const std::filesystem::path&)>;

// A file's metadata as the scan compares it.
struct FileMetadata {
  bool regular_file = false;
  std::uint64_t size = 0;
  std::uint64_t modified_unix_ms = 0;
};

// What the scans of this process have learnt beyond the scan cache: which files are no PE image,
// each by the file as it was when its bytes were read (path, size, time, identity, last change
// and manifest version). A later scan that takes a file's digest from the cache and finds the file
// still exactly so need not open it for its header. Kept in memory only, never saved; scans take
// it in turn (one that finds it taken simply reads every file).
class ScanMemory {
 public:
  struct NotAnImage {
    std::uint64_t size = 0;
    std::uint64_t modified_unix_ms = 0;
    FileId identity = 0;
    std::uint64_t changed = 0;  // FileStatus::changed, never 0
    std::uint64_t manifest_version = 0;
    friend bool operator==(const NotAnImage&, const NotAnImage&) = default;
  };
  // By game-relative path, in path order, each path once. The paths are held one after another
  // in one text: a memory of many files takes little more than their names and facts.
  class Files {
   public:
    std::size_t size() const { return facts_.size(); }
    bool empty() const { return facts_.empty(); }
    std::string_view path(std::size_t index) const {
      const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
      return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    const NotAnImage& facts(std::size_t index) const { return facts_[index]; }
    // Room for `files` files whose paths take `text_bytes` in all.
    void reserve(std::size_t files, std::size_t text_bytes);
    // After every path added so far.
    void add(std::string_view path, const NotAnImage& facts);

   private:
    std::string text_;
    std::vector<std::uint32_t> ends_;  // where each path's text ends
    std::vector<NotAnImage> facts_;
  };

  Files take();
  void keep(Files files);

 private:
  std::mutex mutex_;
  Files files_;
};

// What the scan needs from the platform. Every empty member means the real thing, except
// `verify_signature`: without one every file's signature is "UNAVAILABLE".
struct ScanPlatform {
  SignatureCheck verify_signature;
  // Decides the files; null uses a RuleClassifier for the scan's policy.
  const FileClassifier* classifier = nullptr;
  // The waits between hashing attempts of a file in use.
  Sleeper sleep;
  // Opening and reading for the hash and the PE header.
  FileLayer* files = nullptr;
  // Metadata of a path, links followed; none when it cannot be read.
  std::function<std::optional<FileMetadata>(const std::filesystem::path&)> metadata;
  // The time stamped on the cache entries, Unix milliseconds.
  std::function<std::uint64_t()> now_unix_ms;
  // Kept from scan to scan; none: every file is read for its header. Unused with `metadata`.
  ScanMemory* memory = nullptr;
  // Takes what the scan is done with once its results are made (its listing, its per-file
  // slots and events), to be freed elsewhere; none: freed before the scan returns.
  std::function<void(std::shared_ptr<void>)> discard;
};

// Why a whole scan failed.
struct ScanError {
  enum class Kind {
    Failed,        // the walk failed or the workers could not be started
    WorkerFailed,  // a worker stopped in the middle of a file
  };
  Kind kind = Kind::Failed;
  SecurityError error;
};

// Scans the folder and gives one result per file, ordered by path. Blocks the calling thread
// until every worker is done. On success the cache holds an entry for every Verified or Blocked
// file (stamped with the manifest version and the scan's time); entries of other files stay as
// they were. On failure the cache is untouched.
std::expected<std::vector<FileScanResult>, ScanError> scan_game_files(const ScanConfig& config,
                                                                      const SecurityPolicy& policy, ScanCache& cache,
                                                                      const ProgressSink& progress,
                                                                      const ScanPlatform& platform = {});
std::expected<std::vector<FileScanResult>, ScanError> scan_game_files(const ScanConfig& config,
                                                                      const SecurityPolicy& policy, ScanCache& cache,
                                                                      const ProgressBatchSink& progress,
                                                                      const ScanPlatform& platform = {});

}  // namespace quenmar::security
