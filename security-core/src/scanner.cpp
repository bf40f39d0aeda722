#include "quenmar/security/scanner.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <utility>

#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/failure_report.hpp"
#include "quenmar/security/file_identity.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/system_limits.hpp"
#include "quenmar/security/worker_pool.hpp"
#include "os_files.hpp"

namespace quenmar::security {

namespace fs = std::filesystem;

namespace {

FileMetadata metadata_of(const FileStatus& info) {
  return FileMetadata{info.kind == FileKind::File, info.size, info.modified_unix_ms};
}

// What the first look at a file gives: its metadata and, from the same query, its identity.
struct FirstLook {
  FileMetadata metadata;
  std::optional<FileId> identity;
};

std::optional<FirstLook> stat_following_links(const fs::path& path) {
  auto info = file_status(path, Links::Follow);
  if (!info) return std::nullopt;
  return FirstLook{metadata_of(*info), info->identity};
}

std::uint64_t system_now_unix_ms() { return file_time_to_unix_millis(std::chrono::system_clock::now()); }

// Reads the PE facts of an open file of `size` bytes. Nothing is reported: a file that cannot be
// read or that is not a well-formed image simply is not a PE image. `read` tells whether the
// bytes the answer rests on could all be read.
std::optional<PeImage> read_pe_image(OpenFile& file, std::uint64_t size, bool& read) {
  read = false;
  auto read_into = [&](std::uint8_t* into, std::size_t want) -> std::optional<std::size_t> {
    std::size_t held = 0;
    while (held < want) {
      std::size_t piece = std::min<std::size_t>(want - held, std::size_t{8} << 20);
      auto count = file.read(std::span<char>(reinterpret_cast<char*>(into) + held, piece));
      if (!count) return std::nullopt;
      if (*count == 0) break;
      held += *count;
    }
    return held;
  };
  // Most files of a game folder are not programs; their first two bytes tell, and the rest of
  // them is never read.
  std::uint8_t magic[2];
  auto probed = read_into(magic, std::min<std::uint64_t>(size, 2));
  if (!probed) return std::nullopt;
  read = true;
  if (*probed < 2 || magic[0] != 'M' || magic[1] != 'Z') return std::nullopt;
  // The reader needs the image as one piece of memory; the size limit bounds it.
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  bytes[0] = magic[0];
  bytes[1] = magic[1];
  auto rest = read_into(bytes.get() + 2, static_cast<std::size_t>(size) - 2);
  read = rest.has_value();
  if (!rest) return std::nullopt;
  auto image = parse_pe(PeBytes(bytes.get(), 2 + *rest));
  if (!image || !image->has_value()) return std::nullopt;
  return std::move(**image);
}

// The look at a file once its digest is known: its metadata again, and the file opened for its
// PE header (absent when it cannot be opened).
struct SecondLook {
  std::optional<FileMetadata> metadata;
  std::optional<OpenFile> file;
  // Of the open file, when `metadata` is its metadata; else 0.
  FileId identity = 0;
  std::uint64_t changed = 0;
};

// The events of one scan: for each `checked`, the file finished then. A worker takes its number
// and fills its slot without waiting for anyone; a worker that finds no one sending makes the
// events of every filled slot from the first unsent one on, in order, and sends them, so no
// worker waits on another's event.
//
// What every worker changes for every file stands apart from what they only read, and the number
// apart from the sender's marks, so that a worker reading one does not wait for the line of memory
// another has just written.
constexpr std::size_t kMemoryLine = 64;
struct Progress {
  explicit Progress(std::size_t files)
      : total(files), finished_files(std::make_unique<std::atomic<std::uint32_t>[]>(files)) {}
  std::uint64_t total;
  // The index of the file, plus one; 0 while the slot is empty.
  std::unique_ptr<std::atomic<std::uint32_t>[]> finished_files;
  alignas(kMemoryLine) std::atomic<std::uint64_t> finished{0};
  alignas(kMemoryLine) std::atomic<bool> sending{false};
  // Changed only by the sending worker; read by a worker that has just stopped sending while
  // another may already have started.
  std::atomic<std::uint64_t> sent{0};
  // When the last events went, on the steady clock (0: none yet).
  std::atomic<std::int64_t> sent_at_ns{0};
  // The events being sent, their texts' room kept from batch to batch; the sender's alone.
  std::vector<ScanProgress> batch;
};

// What every worker of one scan shares. Only `progress` and `failed` change while they run.
struct ScanContext {
  const ScanConfig& config;
  const SecurityPolicy& policy;
  const ScanCache& cache;
  const FileClassifier& classifier;
  const ScanPlatform& platform;
  FileLayer& files;
  const Sleeper& sleep;
  const ProgressBatchSink& sink;
  const WalkedFiles& walked;
  // The results, which hold the files' game paths (the listing's own, taken over).
  const std::vector<FileScanResult>& results;
  Progress progress;
  // Read for every file, written once at most.
  alignas(kMemoryLine) std::atomic<bool> failed{false};

  // The file's metadata and identity, as the scan first sees the file.
  std::optional<FirstLook> first_look(const fs::path& path) const {
    if (!platform.metadata) return stat_following_links(path);
    auto metadata = platform.metadata(path);
    if (!metadata) return std::nullopt;
    return FirstLook{*metadata, file_identity(path)};
  }

  // The file is opened by its path first; the open file's metadata is then the file's metadata
  // at that moment, as a query by the path would give it, without a second lookup of the path.
  SecondLook second_look(const fs::path& path) const {
    SecondLook look;
    if (auto file = OpenFile::open(path, files)) look.file.emplace(std::move(*file));
    if (platform.metadata) {
      look.metadata = platform.metadata(path);
      return look;
    }
    std::expected<FileStatus, IoError> info = std::unexpected(IoError::other("not open"));
    if (look.file) info = file_status(look.file->fd());
    if (info) {
      look.identity = info->identity;
      look.changed = info->changed;
    } else {
      info = file_status(path, Links::Follow);
    }
    if (info) look.metadata = metadata_of(*info);
    return look;
  }
};

// progress_json_text, appended to `text`.
void append_progress_json(std::string& text, const ScanProgress& progress) {
  // An event of a short path is put together in one piece of memory and appended at once: there
  // is one for every file, and its half a dozen appends cost more than its bytes.
  constexpr std::string_view kOpening = "{\"stage\":\"game-files\",\"checked\":";
  constexpr std::size_t kShortItem = 256;
  if (progress.current_item.size() <= kShortItem) {
    // The rest of its names and marks, three numbers of at most 20 digits and the path escaped.
    char piece[kOpening.size() + 40 + 3 * 20 + 2 + 6 * kShortItem];
    auto put = [](char* at, std::string_view literal) { return std::copy(literal.begin(), literal.end(), at); };
    auto number = [](char* at, std::uint64_t value) { return std::to_chars(at, at + 20, value).ptr; };
    char* at = put(piece, kOpening);
    at = number(at, progress.checked);
    at = put(at, ",\"total\":");
    at = number(at, progress.total);
    at = put(at, ",\"percent\":");
    at = number(at, progress.percent);
    at = put(at, ",\"currentItem\":");
    at = put_json_string(at, progress.current_item);
    *at++ = '}';
    text.append(piece, static_cast<std::size_t>(at - piece));
    return;
  }
  text += kOpening;
  append_json_unsigned(text, progress.checked);
  text += ",\"total\":";
  append_json_unsigned(text, progress.total);
  text += ",\"percent\":";
  append_json_unsigned(text, progress.percent);
  text += ",\"currentItem\":";
  append_json_string(text, progress.current_item);
  text += '}';
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Unless another worker is sending, this one sends the filled slots that follow the last sent
// one, and whatever the others fill meanwhile, until it finds the next slot still empty. The
// events leave in the order of `checked`, one call at a time.
void send_progress(ScanContext& context) {
  Progress& state = context.progress;
  if (!context.sink) return;
  auto next_filled = [&] {
    const std::uint64_t sent = state.sent.load();
    return sent < state.total && state.finished_files[sent].load() != 0;
  };
  // At most this many events go in one call, so that their texts take little room.
  constexpr std::uint64_t kBatch = 1024;
  for (;;) {
    // The sender looks at the next slot again after letting go (below), so an event filled
    // while it was sending is never left behind.
    if (state.sending.exchange(true)) return;
    while (next_filled()) {
      const std::uint64_t from = state.sent.load();
      std::uint64_t end = from + 1;
      while (end < state.total && end - from < kBatch && state.finished_files[end].load() != 0) ++end;
      if (!context.failed.load()) {
        if (state.batch.size() < end - from) state.batch.resize(end - from);
        for (std::uint64_t i = from; i < end; ++i) {
          ScanProgress& event = state.batch[i - from];
          event.checked = i + 1;
          event.total = state.total;
          event.percent = static_cast<std::uint32_t>(event.checked * 100 / event.total);
          event.current_item.assign(context.results[state.finished_files[i].load() - 1].path.text());
          event.json.clear();
          append_progress_json(event.json, event);
        }
        try {
          context.sink(std::span<const ScanProgress>(state.batch.data(), end - from));
        } catch (...) {
          // The page may be gone; the scan does not depend on anyone listening.
          report_current_exception("scan progress listener");
        }
      }
      state.sent.store(end);
      state.sent_at_ns.store(steady_now_ns());
    }
    state.sending.store(false);
    if (!next_filled()) return;
  }
}

// The file's event takes the next number and its slot. Files the cache vouches for finish a few
// microseconds apart, and one call to the page for each of them would cost more than the file:
// their events go together, once kGathered of them wait or kGatherTime has passed since the last
// ones went. The first and the last event go at once, and so does whatever waits when a worker is
// about to hash a file (see fresh_digest), so that no event waits on a long piece of work; the
// events still waiting when the workers are done go then.
void report_progress(ScanContext& context, std::size_t file) {
  constexpr std::uint64_t kGathered = 64;
  constexpr std::int64_t kGatherTime = 20'000'000;  // nanoseconds
  Progress& state = context.progress;
  if (context.failed.load() || !context.sink) return;
  const std::uint64_t index = state.finished.fetch_add(1);
  state.finished_files[index].store(static_cast<std::uint32_t>(file + 1));
  const std::uint64_t sent = state.sent.load();
  const bool last = index + 1 == state.total;
  if (!last && index + 1 < sent + kGathered) {
    // The clock is read for every eighth event only: what waits goes within kGatherTime or
    // eight files of it.
    if (index % 8 != 0) return;
    const std::int64_t sent_at = state.sent_at_ns.load();
    if (sent_at != 0 && steady_now_ns() - sent_at < kGatherTime) return;
  }
  send_progress(context);
}

// Sends the events that wait, if any: the next piece of work may take long.
void send_waiting_progress(ScanContext& context) {
  Progress& state = context.progress;
  if (context.failed.load()) return;
  if (state.sent.load() < state.finished.load()) send_progress(context);
}

// What the cache and the memory hold for one file, found before the workers start (none: nothing).
struct Known {
  const CacheEntry* cached = nullptr;
  const ScanMemory::NotAnImage* plain = nullptr;
};

// How a file's judgement ends early: no facts, no verdict.
struct Ending {
  ScanFileStatus status;
  std::string_view message;
};
// A file's judgement ends early with this; none: it goes on.
using EndedWith = std::optional<Ending>;

// One file's judgement while it is made: what the scan has seen of the file so far. Each step
// below fills in its part.
struct Judging {
  Judging(const WalkedFile& file, const GameRelativePath& path, const Known& held, ScanContext& scan)
      : listed(file), relative(path), known(held), context(scan) {}

  const WalkedFile& listed;
  const GameRelativePath& relative;
  const Known& known;
  ScanContext& context;
  // The listing left the file unlooked and its look at its turn stands for the listing's.
  bool listed_at_turn = false;
  // The look the digest is to vouch for, and whether it is the listing's own.
  FirstLook look{};
  bool as_listed_first = false;
  // The digest, and whether the cache gave it.
  std::optional<std::string> digest;
  bool cached = false;
  CacheMetadata metadata;
  // Known from an earlier scan to be no PE image, still the same file: not opened again.
  bool known_plain = false;
  std::optional<ScanMemory::NotAnImage> remember;
  SecondLook second;

  const WalkedFile& target() const { return listed; }
  // The file's full path, made the first time it is needed (a file the scan neither opens nor
  // asks by a path object never needs it).
  const fs::path& path() {
    if (!full) full = context.walked.full_path(listed);
    return *full;
  }
  std::optional<fs::path> full;
};

// A file the scan does not read at all: a link to something other than a file (what the game
// would load through it is unknown), or one over the size limit.
EndedWith refused_unread(const WalkedFile& target, const ScanConfig& config) {
  if (target.not_a_file) return Ending{ScanFileStatus::Inaccessible, kFileNotInspected};
  if (target.size > config.max_file_bytes) return Ending{ScanFileStatus::TooLarge, kFileTooLarge};
  return std::nullopt;
}

// The listing has just looked at the file. When the cache vouches for the file as the listing
// saw it, that look is the first one and the file is not asked again; the comparison after the
// digest still catches a file changed since. A file the cache cannot vouch for is about to be
// hashed, which may take long, so it is looked at afresh right before.
bool always_rehashed(const ScanConfig& config, const GameRelativePath& path) {
  return std::find(config.always_rehash.begin(), config.always_rehash.end(), path) != config.always_rehash.end();
}

EndedWith look_first(Judging& file) {
  const WalkedFile& target = file.target();
  const ScanConfig& config = file.context.config;
  const bool rehash = always_rehashed(config, file.relative);
  if (!file.context.platform.metadata) {
    const WalkedFile& listed = file.listed;
    file.digest =
        ScanCache::vouched(file.known.cached, CacheMetadata{target.size, listed.modified_unix_ms, listed.identity},
                           config.manifest_version, rehash);
    if (file.digest) {
      file.look = FirstLook{FileMetadata{true, target.size, listed.modified_unix_ms}, listed.identity};
      file.as_listed_first = true;
      return std::nullopt;
    }
  }
  auto look = file.context.first_look(file.path());
  if (!look || !look->metadata.regular_file) {
    return Ending{ScanFileStatus::Inaccessible, kFileNotInspected};
  }
  // The listing's size may be old news: the file is read in full later, so the limit must hold
  // for the file as it is now as well.
  if (look->metadata.size > config.max_file_bytes) {
    return Ending{ScanFileStatus::TooLarge, kFileTooLarge};
  }
  file.digest = ScanCache::vouched(file.known.cached,
                                   CacheMetadata{look->metadata.size, look->metadata.modified_unix_ms, look->identity},
                                   config.manifest_version, rehash);
  file.look = *look;
  return std::nullopt;
}

// A digest, fresh or cached, only vouches for the file if the file is still the one looked at.
bool unchanged(const SecondLook& look, const FileMetadata& first) {
  return look.metadata && look.metadata->size == first.size &&
         look.metadata->modified_unix_ms == first.modified_unix_ms;
}

// The same, and the open file is the very file looked at: another file renamed over it keeps
// the size and time it was given, but not the identity.
bool same_file(const SecondLook& look, const FirstLook& first) {
  if (!unchanged(look, first.metadata)) return false;
  return !look.file || look.identity == 0 || !first.identity || *first.identity == look.identity;
}

// A file an earlier scan read and found no PE image, still the same file in every respect the
// system keeps (any write, and any change of its permissions or times, moves its last change),
// is not opened again: the look after the digest asks for its metadata (relative to its held
// folder, else by its path).
EndedWith recognise_known_plain(Judging& file) {
  const WalkedFile& listed = file.listed;
  if (!file.as_listed_first || !file.known.plain || listed.changed == 0) return std::nullopt;
  const FileMetadata& first = file.look.metadata;
  const ScanMemory::NotAnImage as_seen{first.size, first.modified_unix_ms, listed.identity, listed.changed,
                                       file.context.config.manifest_version};
  if (*file.known.plain != as_seen) return std::nullopt;
  if (file.listed_at_turn) {
    // The facts are those of the look at its turn itself: the file has not changed since.
    file.known_plain = true;
    file.remember = as_seen;
    return std::nullopt;
  }
  // No path object: that is made only for a file that is opened.
  thread_local std::string scratch;
  auto now = file.context.walked.status_now(listed, Links::Follow, scratch);
  SecondLook quick;
  if (now) quick.metadata = metadata_of(*now);
  // Changed in any way since the listing, or gone: the file's turn looks at it as at any other.
  if (!unchanged(quick, first)) return std::nullopt;
  file.known_plain = now->identity == as_seen.identity && now->changed == as_seen.changed;
  if (file.known_plain) file.remember = as_seen;
  return std::nullopt;
}

std::optional<std::string> fresh_digest(const fs::path& path, ScanContext& context) {
  send_waiting_progress(context);
  auto hashed = hash_file_with_retry(path, context.sleep, context.files);
  if (!hashed) return std::nullopt;
  return std::move(*hashed);
}

EndedWith digest_and_look_again(Judging& file);

// The listing's look stood for the first one, but the file at its turn is not the file listed:
// gone, another file renamed over it, or written to since. The look at its turn, of the file now
// open, is then its first look, as for a file the cache could not vouch for as listed: the cache
// is asked again with what it shows, and the file hashed unless the cache vouches for that.
EndedWith look_at_turn(Judging& file) {
  const ScanConfig& config = file.context.config;
  const SecondLook& turn = file.second;
  if (!turn.metadata || !turn.metadata->regular_file) {
    return Ending{ScanFileStatus::Inaccessible, kFileNotInspected};
  }
  if (turn.metadata->size > config.max_file_bytes) {
    return Ending{ScanFileStatus::TooLarge, kFileTooLarge};
  }
  file.look = FirstLook{*turn.metadata, turn.file ? std::optional<FileId>(turn.identity) : std::nullopt};
  file.as_listed_first = false;
  file.second = SecondLook{};
  file.metadata = CacheMetadata{file.look.metadata.size, file.look.metadata.modified_unix_ms, file.look.identity};
  file.digest = ScanCache::vouched(file.known.cached, file.metadata, config.manifest_version,
                                   always_rehashed(config, file.relative));
  file.cached = file.digest.has_value();
  return digest_and_look_again(file);
}

// The digest, when the cache gave none, and the look after it that the digest must agree with
// (none for a file known to be no image).
EndedWith digest_and_look_again(Judging& file) {
  const FirstLook& first = file.look;
  if (!file.digest) {
    file.digest = fresh_digest(file.path(), file.context);
    if (!file.digest) return Ending{ScanFileStatus::Inaccessible, kFileNotHashed};
  }
  if (file.known_plain) return std::nullopt;
  file.second = file.context.second_look(file.path());
  if (!same_file(file.second, first)) {
    if (file.as_listed_first) return look_at_turn(file);
    return Ending{ScanFileStatus::ChangedDuringScan, kFileChanged};
  }
  if (file.second.file || !file.cached) return std::nullopt;
  // The identity came from the metadata without opening the file, so the cache could vouch
  // for a file that cannot be opened at all (held without sharing by another program, or no
  // longer readable). Such a file's identity counts as unknown: it is hashed like any file
  // the cache cannot vouch for, and that tells whether it can be read.
  file.metadata.file_id.reset();
  file.digest = fresh_digest(file.path(), file.context);
  if (!file.digest) return Ending{ScanFileStatus::Inaccessible, kFileNotHashed};
  file.second = file.context.second_look(file.path());
  if (!same_file(file.second, first)) return Ending{ScanFileStatus::ChangedDuringScan, kFileChanged};
  return std::nullopt;
}

// The file's facts: its digest and, for a PE image, the image's and its signature's. A file
// whose bytes were all read and that is no image is remembered, when the system keeps its last
// change.
FileFacts read_facts(Judging& file) {
  const FileMetadata& first = file.look.metadata;
  FileFacts facts{std::move(file.metadata), std::move(*file.digest), {}};
  std::optional<PeImage> image;
  if (SecondLook& second = file.second; second.file) {
    bool read = false;
    image = read_pe_image(*second.file, first.size, read);
    second.file.reset();
    if (!image && read && second.changed != 0) {
      file.remember = ScanMemory::NotAnImage{first.size, first.modified_unix_ms, second.identity, second.changed,
                                             file.context.config.manifest_version};
    }
  }
  if (image) {
    auto facts_of_image = std::make_shared<ImageFacts>(
        ImageFacts{PeFacts{image->architecture, image->timestamp, std::move(image->structural_digest)}, {}});
    if (file.context.platform.verify_signature) {
      facts_of_image->signature = file.context.platform.verify_signature(file.path());
    }
    facts.image = std::move(facts_of_image);
  }
  return facts;
}

// A file the listing left unlooked, which the cache and the memory know (see look_listed_now):
// its look at its turn, relative to its folder held open from the listing (else by its path),
// following a link as the look after a listing's does, is its first and stands for the
// listing's. Gone, or no regular file any more: not inspected.
EndedWith look_at_listed_turn(WalkedFile& listed, const ScanContext& context) {
  thread_local std::string scratch;
  auto now = context.walked.status_now(listed, Links::Follow, scratch);
  if (!now || now->kind != FileKind::File) {
    return Ending{ScanFileStatus::Inaccessible, kFileNotInspected};
  }
  listed.size = now->size;
  listed.modified_unix_ms = now->modified_unix_ms;
  listed.identity = now->identity;
  listed.changed = now->changed;
  listed.looked = true;
  return std::nullopt;
}

// A file that cannot be judged: its status and message, no facts, no verdict.
void end_with(FileScanResult& result, const Ending& ending) {
  result.status = ending.status;
  result.message = ending.message;
}

// Judges the file into its result, which holds its path already and nothing else yet; what the
// memory is to keep of the file goes to `remember`.
void judge_file(WalkedFile& listed, const Known& known, ScanContext& context, FileScanResult& result,
                std::optional<ScanMemory::NotAnImage>& remember) {
  const bool listed_at_turn = !listed.looked;
  if (listed_at_turn) {
    if (EndedWith ended = look_at_listed_turn(listed, context)) return end_with(result, *ended);
  }
  if (EndedWith ended = refused_unread(listed, context.config)) return end_with(result, *ended);
  Judging file{listed, result.path, known, context};
  file.listed_at_turn = listed_at_turn;
  EndedWith ended = look_first(file);
  if (!ended) {
    file.cached = file.digest.has_value();
    file.metadata = CacheMetadata{file.look.metadata.size, file.look.metadata.modified_unix_ms, file.look.identity};
    ended = recognise_known_plain(file);
  }
  if (!ended) ended = digest_and_look_again(file);
  if (ended) return end_with(result, *ended);

  FileFacts& facts = result.facts.emplace(read_facts(file));
  const bool executable = has_executable_extension(result.path);
  // What the verdict rests on; the result lends it its path and the facts their digest for the call.
  FileEvidence evidence{std::move(result.path),
                        std::move(facts.sha256),
                        facts.image ? std::optional<std::string>(facts.image->pe.structural_digest) : std::nullopt,
                        facts.signature().publisher,
                        facts.signature().thumbprint,
                        facts.signature().state,
                        executable};
  FileVerdict verdict = context.classifier.classify(evidence, context.policy);
  result.path = std::move(evidence.path);
  facts.sha256 = std::move(evidence.sha256);
  result.status = verdict.blocks() ? ScanFileStatus::Blocked : ScanFileStatus::Verified;
  result.verdict.emplace(std::move(verdict));
  remember = file.remember;
}

// A file a REQUIRE rule names must be there as a regular file: one that is missing, or is
// anything else (a FIFO, a folder, a link to no file), is blocked by that rule, so the scan
// cannot pass while the game lacks it. A required file that is present but outside what the
// scan selects is left to the rules as before.
// `not_files`: the listed files that are links to no file.
void add_missing_required_files(std::vector<FileScanResult>& results, const std::vector<GameRelativePath>& not_files,
                                const ScanConfig& config, const SecurityPolicy& policy) {
  std::set<std::string> done;
  for (const FileRule& rule : policy.rules) {
    if (rule.action != RuleAction::Require || !rule.expected_path) continue;
    const GameRelativePath& path = *rule.expected_path;
    if (!done.insert(path.text()).second) continue;
    FileScanResult missing{path, ScanFileStatus::Blocked, kRequiredFileMissing, std::nullopt,
                           FileVerdict{kVerdictBlock, rule.id, "required file is missing"}};
    auto at = std::lower_bound(results.begin(), results.end(), path,
                               [](const FileScanResult& result, const GameRelativePath& p) { return result.path < p; });
    if (at != results.end() && at->path == path) {
      if (std::find(not_files.begin(), not_files.end(), path) != not_files.end()) *at = std::move(missing);
      continue;
    }
    const fs::path full = join_game_path(config.game_folder, path);
    if (auto info = file_status(full, Links::Follow); info && info->kind == FileKind::File) continue;
    results.insert(at, std::move(missing));
  }
}

void scan_file(WalkedFile& listed, const Known& known, ScanContext& context, FileScanResult& result,
               std::optional<ScanMemory::NotAnImage>& remember) {
  judge_file(listed, known, context, result, remember);
  report_progress(context, static_cast<std::size_t>(&listed - context.walked.files.data()));
}

// The policy's rules, arranged for the files' judgement (unless the platform brings its own
// classifier). They are made on the scan's own thread while the workers run the walk's first
// shared job, which the listing of a large folder gives it; else right after the walk.
class ArrangedRules {
 public:
  ArrangedRules(const SecurityPolicy& policy, const FileClassifier* given) : policy_(policy), given_(given) {}

  // Arranges the rules, once; a failure is kept for classifier().
  void arrange_meanwhile() noexcept {
    if (given_ || rules_ || failure_) return;
    try {
      rules_.emplace(policy_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // The classifier for the files: the given one, or the rules, arranged now when no job gave
  // the time. Throws what arranging them meanwhile threw.
  const FileClassifier& classifier() {
    if (given_) return *given_;
    if (failure_) std::rethrow_exception(failure_);
    if (!rules_) rules_.emplace(policy_);
    return *rules_;
  }

 private:
  const SecurityPolicy& policy_;
  const FileClassifier* given_;
  std::optional<RuleClassifier> rules_;
  std::exception_ptr failure_;
};

// The files the scan selects, in path order. The walk's metadata queries go to the workers,
// started here for the files to come; the scan's thread arranges the rules meanwhile.
std::expected<WalkedFiles, SecurityError> list_files(const ScanConfig& config, std::size_t worker_count,
                                                     WorkerPool& pool, ArrangedRules& rules, bool defer_looks) {
  WalkConfig walk{config.game_folder, config.roots,
                  std::vector<std::string>(config.extensions.begin(), config.extensions.end())};
  walk.defer_file_looks = defer_looks;
  // The files left unlooked are looked at relative to their folders, kept open for that: a
  // game's few hundred at most, well inside the process's share of descriptors.
  if (defer_looks) walk.hold_folders = folders_to_hold();
  walk.share_out = [&](const std::function<void()>& job) {
    if (!pool.started()) pool.start(worker_count);
    if (pool.size() == 0) return job();
    pool.begin(job);
    rules.arrange_meanwhile();
    pool.finish();
  };
  return walk_scan_roots_compact(walk);
}

// Each file's cache entry and what the memory holds of it, found in one pass through the three
// in path order (the walk gives the files in path order, each path once) rather than by a
// search per file. Out of order, a file would only go without: it is then read and hashed.
std::vector<Known> find_known(const std::vector<WalkedFile>& targets, const ScanCache& cache,
                              const ScanMemory::Files& remembered) {
  std::vector<Known> known(targets.size());
  auto entry = cache.entries().begin();
  const auto no_entry = cache.entries().end();
  std::size_t plain = 0;
  // In a warm scan the next entry of each is the file's own: that is asked first, one comparison
  // instead of three.
  auto in_cache = [&](const GameRelativePath& path) -> const CacheEntry* {
    if (entry == no_entry || entry->first != path) {
      while (entry != no_entry && entry->first < path) ++entry;
      if (entry == no_entry || entry->first != path) return nullptr;
    }
    return &(entry++)->second;
  };
  auto in_memory = [&](std::string_view path) -> const ScanMemory::NotAnImage* {
    if (plain == remembered.size() || remembered.path(plain) != path) {
      while (plain < remembered.size() && remembered.path(plain) < path) ++plain;
      if (plain == remembered.size() || remembered.path(plain) != path) return nullptr;
    }
    return &remembered.facts(plain++);
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    known[i].cached = in_cache(targets[i].relative);
    known[i].plain = in_memory(targets[i].relative.text());
  }
  return known;
}

// The files the listing left unlooked (it does so while the memory holds files known to be no
// PE image): one that the cache and the memory both know waits for its turn, whose look stands
// for the listing's (until then the cache's size stands for its own, in the order of the files);
// every other one is looked at now as the listing would have (a link at its name not followed),
// and one that is gone or no regular file any more is left out, as the listing leaves it out.
void look_listed_now(WorkerPool& pool, WalkedFiles& walked, std::vector<Known>& known) {
  std::vector<WalkedFile>& files = walked.files;
  enum : std::uint8_t { kPending, kDone, kGone };
  std::vector<std::uint8_t> state(files.size(), kPending);
  auto look = [&](std::size_t i, std::string& text) {
    WalkedFile& file = files[i];
    if (file.looked) {
      state[i] = kDone;
      return;
    }
    if (known[i].cached && known[i].plain) {
      file.size = known[i].cached->metadata.size;
      state[i] = kDone;
      return;
    }
    auto info = walked.status_now(file, Links::Refuse, text);
    if (!info || info->kind != FileKind::File) {
      state[i] = kGone;
      return;
    }
    file.size = info->size;
    file.modified_unix_ms = info->modified_unix_ms;
    file.identity = info->identity;
    file.changed = info->changed;
    file.looked = true;
    state[i] = kDone;
  };
  constexpr std::size_t kPiece = 64;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    try {
      std::string text;
      for (std::size_t begin; (begin = next.fetch_add(kPiece)) < files.size();) {
        for (std::size_t i = begin; i < std::min(files.size(), begin + kPiece); ++i) look(i, text);
      }
    } catch (...) {
      // Whatever is left is looked at below, where a failure fails the scan.
    }
  };
  if (pool.size() > 0 && files.size() > kPiece) pool.run(work);
  std::string text;
  bool gone = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (state[i] == kPending) look(i, text);
    gone = gone || state[i] == kGone;
  }
  if (!gone) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (state[i] == kGone) continue;
    if (kept != i) {
      files[kept] = std::move(files[i]);
      known[kept] = known[i];
    }
    ++kept;
  }
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
  known.erase(known.begin() + static_cast<std::ptrdiff_t>(kept), known.end());
}

// The largest files go first, so that one big archive does not start last and keep the others
// waiting at the end; files of one size in their order. Sizes and places are sorted together,
// away from the files themselves, which a comparison would otherwise fetch from all over.
std::vector<std::uint32_t> largest_first(const std::vector<WalkedFile>& targets) {
  struct Sized {
    std::uint64_t size;
    std::uint32_t index;
  };
  std::vector<Sized> sized(targets.size());
  for (std::uint32_t i = 0; i < targets.size(); ++i) sized[i] = Sized{targets[i].size, i};
  std::sort(sized.begin(), sized.end(),
            [](const Sized& a, const Sized& b) { return a.size != b.size ? a.size > b.size : a.index < b.index; });
  std::vector<std::uint32_t> order(sized.size());
  for (std::size_t i = 0; i < sized.size(); ++i) order[i] = sized[i].index;
  return order;
}

// What the memory is to keep of the files, by the index of each file in the listing. In a warm
// scan nearly every file is kept as the memory already holds it: that takes a mark; only what
// differs is kept aside, with the file's index.
class Learning {
 public:
  explicit Learning(std::size_t files) : marks_(files, kNothing) {}

  // What the judgement of file `index` learnt (none: nothing to keep). Called by the workers,
  // each file once.
  void note(std::size_t index, const Known& known, const std::optional<ScanMemory::NotAnImage>& learnt) {
    if (!learnt) return;
    if (known.plain && *known.plain == *learnt) {
      marks_[index] = kAsHeld;
      return;
    }
    marks_[index] = kNew;
    std::lock_guard lock(mutex_);
    new_.emplace_back(index, *learnt);
  }

  // Whether the scan learnt the same of every file as the memory held.
  bool unchanged(const std::vector<Known>& known) const {
    for (std::size_t i = 0; i < marks_.size(); ++i) {
      if (marks_[i] == kNew || (marks_[i] == kNothing && known[i].plain)) return false;
    }
    return true;
  }

  // The memory afterwards: what this scan learnt of its files, and what the memory held of files
  // it did not look at, in path order.
  // `results` in the listing's order.
  void learn(ScanMemory::Files& remembered, const std::vector<FileScanResult>& results,
             const std::vector<Known>& known) {
    std::sort(new_.begin(), new_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Gone through twice: for the size of what is kept, then to keep it.
    ScanMemory::Files learnt;
    for (const bool keeping : {false, true}) {
      std::size_t files = 0;
      std::size_t bytes = 0;
      auto keep = [&](std::string_view path, const ScanMemory::NotAnImage& facts) {
        if (keeping) learnt.add(path, facts);
        ++files;
        bytes += path.size();
      };
      std::size_t held = 0;
      auto fresh = new_.begin();
      for (std::size_t i = 0; i < marks_.size(); ++i) {
        const std::string& path = results[i].path.text();
        for (; held < remembered.size() && remembered.path(held) < path; ++held) {
          keep(remembered.path(held), remembered.facts(held));
        }
        const bool had = held < remembered.size() && remembered.path(held) == path;
        if (marks_[i] != kNothing) keep(path, marks_[i] == kAsHeld ? *known[i].plain : (fresh++)->second);
        if (had) ++held;
      }
      for (; held < remembered.size(); ++held) keep(remembered.path(held), remembered.facts(held));
      if (!keeping) learnt.reserve(files, bytes);
    }
    remembered = std::move(learnt);
  }

 private:
  enum : std::uint8_t { kNothing, kAsHeld, kNew };
  std::vector<std::uint8_t> marks_;
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, ScanMemory::NotAnImage>> new_;
};

// Each file's result, made beforehand with the file's path, taken from the listing (which keeps
// no copy), so that the workers fill the very list the scan returns.
std::vector<FileScanResult> prepare_results(std::vector<WalkedFile>& targets) {
  std::vector<FileScanResult> results;
  results.reserve(targets.size());
  for (WalkedFile& file : targets) {
    results.push_back(
        FileScanResult{std::move(file.relative), ScanFileStatus::Verified, std::nullopt, std::nullopt, std::nullopt});
  }
  return results;
}

// Judges every file on the workers in `order`, each into its place. The first failure of a
// worker stops the others; its message comes back.
std::optional<std::string> judge_files(WorkerPool& pool, std::vector<WalkedFile>& targets,
                                       const std::vector<Known>& known, const std::vector<std::uint32_t>& order,
                                       ScanContext& context, std::vector<FileScanResult>& results, Learning* learning) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::string failure;
  auto work = [&] {
    while (!context.failed.load()) {
      std::size_t i = next.fetch_add(1);
      if (i >= order.size()) return;
      std::size_t index = order[i];
      try {
        std::optional<ScanMemory::NotAnImage> learnt;
        scan_file(targets[index], known[index], context, results[index], learnt);
        if (learning) learning->note(index, known[index], learnt);
      } catch (const std::exception& error) {
        std::lock_guard lock(failure_mutex);
        if (failure.empty()) failure = error.what();
        context.failed.store(true);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (failure.empty()) failure = "unknown failure";
        context.failed.store(true);
      }
    }
  };
  if (!targets.empty()) pool.run(work);
  if (context.failed.load()) return failure;
  send_waiting_progress(context);
  return std::nullopt;
}

// Every verified or blocked file goes into the cache with the time of this scan.
void record_in_cache(ScanCache& cache, const std::vector<FileScanResult>& results, const ScanConfig& config,
                     const ScanPlatform& platform) {
  std::uint64_t now = platform.now_unix_ms ? platform.now_unix_ms() : system_now_unix_ms();
  // The results come in path order: each entry is looked for where the last one was recorded.
  auto hint = cache.begin_recording();
  for (const auto& result : results) {
    if (result.status != ScanFileStatus::Verified && result.status != ScanFileStatus::Blocked) continue;
    if (!result.facts) continue;  // a required file that is not there
    hint = cache.record(hint, result.path, result.facts->metadata, config.manifest_version, result.facts->sha256, now);
  }
}

// What the scan leaves, handed to the platform to free (a large scan's leftovers take a while);
// freed here when it takes nothing.
void discard_leftovers(const ScanPlatform& platform, WalkedFiles&& listed, std::vector<std::uint32_t>&& order,
                       std::vector<Known>&& known, Progress&& progress) {
  if (!platform.discard) return;
  struct Leftovers {
    WalkedFiles listed;
    std::vector<std::uint32_t> order;
    std::vector<Known> known;
    std::unique_ptr<std::atomic<std::uint32_t>[]> events;
    std::vector<ScanProgress> batch;
  };
  try {
    platform.discard(std::make_shared<Leftovers>(std::move(listed), std::move(order), std::move(known),
                                                 std::move(progress.finished_files), std::move(progress.batch)));
  } catch (...) {
    // Freed here instead.
  }
}

}  // namespace

void ScanMemory::Files::reserve(std::size_t files, std::size_t text_bytes) {
  text_.reserve(text_bytes);
  ends_.reserve(files);
  facts_.reserve(files);
}

void ScanMemory::Files::add(std::string_view path, const NotAnImage& facts) {
  text_ += path;
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  facts_.push_back(facts);
}

ScanMemory::Files ScanMemory::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(files_, {});
}

void ScanMemory::keep(Files files) {
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
}

const SignatureInfo& FileFacts::signature() const {
  static const SignatureInfo kNone{};
  return image ? image->signature : kNone;
}

std::uint64_t scan_worker_count(std::uint64_t hash_concurrency) {
  return std::clamp<std::uint64_t>(hash_concurrency, 1, kMaxScanWorkers);
}

std::string_view scan_file_status_name(ScanFileStatus status) {
  switch (status) {
    case ScanFileStatus::Verified: return "Verified";
    case ScanFileStatus::Blocked: return "Blocked";
    case ScanFileStatus::Inaccessible: return "Inaccessible";
    case ScanFileStatus::ChangedDuringScan: return "ChangedDuringScan";
    case ScanFileStatus::TooLarge: return "TooLarge";
  }
  return "Unknown";
}

FileScanResult scan_failure_record(const ScanTarget& target, ScanFileStatus status, std::string_view message) {
  return FileScanResult{target.relative, status, message, std::nullopt, std::nullopt};
}

void to_json(nlohmann::ordered_json& json, const ScanProgress& progress) {
  json = nlohmann::ordered_json::object();
  json["stage"] = "game-files";
  json["checked"] = progress.checked;
  json["total"] = progress.total;
  json["percent"] = progress.percent;
  json["currentItem"] = progress.current_item;
}

std::string progress_json_text(const ScanProgress& progress) {
  std::string text;
  text.reserve(96 + progress.current_item.size());
  append_progress_json(text, progress);
  return text;
}

std::expected<std::vector<FileScanResult>, ScanError> scan_game_files(const ScanConfig& config,
                                                                      const SecurityPolicy& policy, ScanCache& cache,
                                                                      const ProgressSink& progress,
                                                                      const ScanPlatform& platform) {
  ProgressBatchSink each;
  if (progress) {
    each = [&progress](std::span<const ScanProgress> batch) {
      for (const ScanProgress& event : batch) {
        try {
          progress(event);
        } catch (...) {
          report_current_exception("scan progress listener");
        }
      }
    };
  }
  return scan_game_files(config, policy, cache, each, platform);
}

std::expected<std::vector<FileScanResult>, ScanError> scan_game_files(const ScanConfig& config,
                                                                      const SecurityPolicy& policy, ScanCache& cache,
                                                                      const ProgressBatchSink& progress,
                                                                      const ScanPlatform& platform) {
  const auto worker_count = static_cast<std::size_t>(scan_worker_count(config.hash_concurrency));
  // What earlier scans learnt; back in the memory when this scan is over, with what it learnt.
  ScanMemory* memory = platform.metadata ? nullptr : platform.memory;
  ScanMemory::Files remembered;
  if (memory) remembered = memory->take();
  struct GiveBack {
    ScanMemory* memory;
    ScanMemory::Files& files;
    ~GiveBack() {
      if (memory) memory->keep(std::move(files));
    }
  } give_back{memory, remembered};

  WorkerPool pool;
  ArrangedRules rules(policy, platform.classifier);
  // While the memory knows files, the look at such a file's turn stands for its listing's: the
  // listing leaves the files to the scan, which looks at the others before their turns.
  const bool defer_looks = !remembered.empty();
  auto listed = list_files(config, worker_count, pool, rules, defer_looks);
  if (!listed) return std::unexpected(ScanError{ScanError::Kind::Failed, std::move(listed.error())});
  std::vector<WalkedFile>& targets = listed->files;

  const FileClassifier& classifier = rules.classifier();
  Sleeper sleep = platform.sleep ? platform.sleep : real_sleeper();
  FileLayer& files = platform.files ? *platform.files : system_files();

  // The workers only read the cache: it is written below, once they are all done.
  std::vector<Known> known = find_known(targets, cache, remembered);
  if (!pool.started()) pool.start(std::min(worker_count, targets.size()));
  if (pool.error()) {
    return std::unexpected(
        ScanError{ScanError::Kind::Failed, SecurityError::invalid_data("scanner workers: " + *pool.error())});
  }
  if (defer_looks) look_listed_now(pool, *listed, known);
  std::vector<std::uint32_t> order = largest_first(targets);
  // From here on each file's game path is its result's.
  std::vector<FileScanResult> results = prepare_results(targets);
  ScanContext context{
      config, policy, cache, classifier, platform, files, sleep, progress, *listed, results, Progress(targets.size()),
      {}};
  std::optional<Learning> learning;
  if (memory) learning.emplace(targets.size());
  if (auto failure = judge_files(pool, targets, known, order, context, results, learning ? &*learning : nullptr)) {
    return std::unexpected(
        ScanError{ScanError::Kind::WorkerFailed, SecurityError::invalid_data("scanner worker failed: " + *failure)});
  }

  if (learning && !learning->unchanged(known)) learning->learn(remembered, results, known);
  learning.reset();
  std::vector<GameRelativePath> not_files;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].not_a_file) not_files.push_back(results[i].path);
  }
  // The walk gives the targets in path order already; sorting only costs when it changes anything.
  auto by_path = [](const FileScanResult& a, const FileScanResult& b) { return a.path < b.path; };
  if (!std::is_sorted(results.begin(), results.end(), by_path))
    std::stable_sort(results.begin(), results.end(), by_path);

  add_missing_required_files(results, not_files, config, policy);
  // What the scan is done with goes before the cache grows by what it recorded.
  discard_leftovers(platform, std::move(*listed), std::move(order), std::move(known), std::move(context.progress));
  record_in_cache(cache, results, config, platform);
  return results;
}

}  // namespace quenmar::security
