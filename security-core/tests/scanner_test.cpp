#include "quenmar/security/scanner.hpp"

#include "quenmar/security/file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFiles;
using testing::TempDir;

// Remembers every file it was asked about and blocks the ones it is told to.
class ScriptedClassifier : public FileClassifier {
 public:
  FileVerdict classify(const FileEvidence& evidence, const SecurityPolicy&) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(evidence);
    threads_.insert(std::this_thread::get_id());
    if (throw_on == evidence.path.text()) throw std::runtime_error("classifier broke");
    if (block.contains(evidence.path.text())) return FileVerdict{kVerdictBlock, "rule-" + evidence.path.text(), "x"};
    return FileVerdict{0, std::nullopt, "fine"};
  }
  std::vector<FileEvidence> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  std::set<std::string> block;
  std::string throw_on;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<FileEvidence> seen_;
  mutable std::set<std::thread::id> threads_;
};

// Counts the opens per file, and can run an action on a file in the middle of reading it.
class WatchedFiles : public FaultyFiles {
 public:
  std::expected<int, IoError> open_read(const fs::path& path) override {
    auto fd = FaultyFiles::open_read(path);
    std::lock_guard lock(mutex_);
    ++opens_[path.filename().string()];
    if (fd) names_[*fd] = path;
    return fd;
  }
  std::expected<std::size_t, IoError> read(int fd, std::span<char> buffer) override {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      auto name = names_.find(fd);
      if (name != names_.end()) {
        auto found = during_read_.find(name->second.filename().string());
        if (found != during_read_.end()) {
          action = std::move(found->second);
          during_read_.erase(found);
        }
      }
    }
    if (action) action();
    return FaultyFiles::read(fd, buffer);
  }
  int opens(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = opens_.find(name);
    return found == opens_.end() ? 0 : found->second;
  }
  void reset_opens() {
    std::lock_guard lock(mutex_);
    opens_.clear();
  }
  void on_first_read(const std::string& name, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    during_read_[name] = std::move(action);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> opens_;
  std::map<int, fs::path> names_;
  std::map<std::string, std::function<void()>> during_read_;
};

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() {
    config.game_folder = dir / "game";
    config.roots = {"."};
    config.extensions = {"exe", "dll", "asi", "txt"};
    config.max_file_bytes = 64;
    config.hash_concurrency = 4;
    config.manifest_version = 7;
    config.always_rehash = {*normalize_game_path("gta_sa.exe")};
    fs::create_directories(config.game_folder);
    platform.classifier = &classifier;
    platform.files = &files;
    platform.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
    platform.now_unix_ms = [] { return std::uint64_t{1'700'000'000'000}; };
  }

  fs::path put(const std::string& relative, const std::string& bytes) { return dir.write("game/" + relative, bytes); }

  std::vector<FileScanResult> scan() {
    auto results = scan_game_files(config, policy, cache, sink(), platform);
    EXPECT_TRUE(results.has_value()) << (results ? "" : results.error().error.to_string());
    return results ? std::move(*results) : std::vector<FileScanResult>{};
  }

  ProgressSink sink() {
    return [this](const ScanProgress& progress) {
      nlohmann::ordered_json json = progress;
      events.push_back(json);
    };
  }

  // Hashing opens a file once; reading its header opens it once more.
  int hashes(const std::string& name) const { return files.opens(name) - 1; }

  static std::map<std::string, ScanFileStatus> statuses(const std::vector<FileScanResult>& results) {
    std::map<std::string, ScanFileStatus> out;
    for (const auto& result : results) out[result.path.text()] = result.status;
    return out;
  }

  TempDir dir;
  ScanConfig config;
  SecurityPolicy policy;
  ScanCache cache;
  ScriptedClassifier classifier;
  WatchedFiles files;
  ScanPlatform platform;
  std::vector<long> waits;
  std::vector<nlohmann::ordered_json> events;
};

TEST_F(ScannerTest, JudgesEveryFileAndReportsProgressInOrder) {
  put("b.txt", "bravo");
  put("a.txt", "alpha");
  put("Models/C.DLL", "charlie");
  classifier.block = {"models/c.dll"};

  auto results = scan();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].path.text(), "a.txt");
  EXPECT_EQ(results[1].path.text(), "b.txt");
  EXPECT_EQ(results[2].path.text(), "models/c.dll");
  EXPECT_EQ(results[0].status, ScanFileStatus::Verified);
  EXPECT_EQ(results[2].status, ScanFileStatus::Blocked);
  EXPECT_EQ(results[2].verdict->rule_id, "rule-models/c.dll");
  EXPECT_FALSE(results[0].message.has_value());
  ASSERT_TRUE(results[0].facts.has_value());
  EXPECT_EQ(results[0].facts->sha256, sha256_hex("alpha"));
  EXPECT_EQ(results[0].facts->metadata.size, 5u);
  EXPECT_TRUE(results[0].facts->metadata.file_id.has_value());

  ASSERT_EQ(events.size(), 3u);
  std::set<std::string> items;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["checked"], i + 1);
    EXPECT_EQ(events[i]["total"], 3);
    items.insert(events[i]["currentItem"].get<std::string>());
  }
  EXPECT_EQ(events[0]["percent"], 33);
  EXPECT_EQ(events[1]["percent"], 66);
  EXPECT_EQ(events[2]["percent"], 100);
  EXPECT_EQ(items, (std::set<std::string>{"a.txt", "b.txt", "models/c.dll"}));
  nlohmann::ordered_json first = events[0];
  first["currentItem"] = "x";
  EXPECT_EQ(first.dump(), R"({"stage":"game-files","checked":1,"total":3,"percent":33,"currentItem":"x"})");

  // Blocked and verified files alike are remembered, stamped with the version and the time.
  ASSERT_EQ(cache.entries().size(), 3u);
  const CacheEntry& entry = cache.entries().at(*normalize_game_path("models/c.dll"));
  EXPECT_EQ(entry.manifest_version, 7u);
  EXPECT_EQ(entry.sha256, sha256_hex("charlie"));
  EXPECT_EQ(entry.last_verified_unix_ms, 1'700'000'000'000u);
}

TEST_F(ScannerTest, BatchedProgressGivesEveryFileOnceInOrder) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) put("f" + std::to_string(i) + ".txt", std::to_string(i));
  config.hash_concurrency = 8;
  std::vector<std::size_t> batch_sizes;
  std::vector<ScanProgress> seen;
  std::atomic<int> inside{0};
  bool overlapped = false;
  ProgressBatchSink batches = [&](std::span<const ScanProgress> batch) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    batch_sizes.push_back(batch.size());
    seen.insert(seen.end(), batch.begin(), batch.end());
    inside.fetch_sub(1);
  };
  // What the scan is done with is handed over once, and the results do not depend on it.
  std::vector<std::shared_ptr<void>> discarded;
  platform.discard = [&](std::shared_ptr<void> leftovers) { discarded.push_back(std::move(leftovers)); };
  auto results = scan_game_files(config, policy, cache, batches, platform);
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(discarded.size(), 1u);
  discarded.clear();
  EXPECT_EQ(results->size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(results->front().path.text(), "f0.txt");
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> items;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].checked, i + 1);
    EXPECT_EQ(seen[i].total, static_cast<std::uint64_t>(kFiles));
    EXPECT_EQ(seen[i].percent, (i + 1) * 100 / kFiles);
    nlohmann::ordered_json value = seen[i];
    EXPECT_EQ(seen[i].json, value.dump());
    items.insert(seen[i].current_item);
  }
  EXPECT_EQ(items.size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(std::none_of(batch_sizes.begin(), batch_sizes.end(), [](std::size_t n) { return n == 0; }));
}

// Events of files finished in quick succession may go together, but none waits for a file
// being hashed: whatever waits goes before the hash starts, and the rest once all are done.
TEST_F(ScannerTest, NoEventWaitsWhileAFileIsHashed) {
  config.hash_concurrency = 1;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) put(name, "alpha");
  put("z.txt", "zz");
  scan();
  // Only z.txt changes (and is the smallest, so it comes last): the others are the cache's.
  put("z.txt", "z");
  events.clear();
  std::optional<std::size_t> sent_before_hash;
  files.on_first_read("z.txt", [&] { sent_before_hash = events.size(); });
  auto results = scan();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(sent_before_hash, 3u);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back()["currentItem"], "z.txt");
  EXPECT_EQ(events.back()["checked"], 4);
}

TEST(ScanProgressText, IsTheDumpOfTheEventsJsonForEveryKindOfName) {
  for (const std::string& item :
       {std::string("data/maps.dat"), std::string("a\"b\\c"), std::string("tab\there\nnew\rline"),
        std::string("\x01\x1f\x7f\b\f"), std::string("modloader/ñandú €.asi"), std::string(),
        std::string(300, 'n') + "\"\x01"}) {
    ScanProgress event{3, 7, 42, item, {}};
    nlohmann::ordered_json value = event;
    EXPECT_EQ(progress_json_text(event), value.dump()) << item;
  }
  ScanProgress largest{UINT64_MAX, UINT64_MAX, 100, "x", {}};
  nlohmann::ordered_json value = largest;
  EXPECT_EQ(progress_json_text(largest), value.dump());
}

TEST_F(ScannerTest, FilesOverTheLimitAreNeverOpened) {
  put("limit.txt", std::string(64, 'x'));
  put("over.txt", std::string(65, 'x'));

  auto found = statuses(scan());
  EXPECT_EQ(found["limit.txt"], ScanFileStatus::Verified);
  EXPECT_EQ(found["over.txt"], ScanFileStatus::TooLarge);
  EXPECT_EQ(files.opens("over.txt"), 0);
  EXPECT_FALSE(cache.entries().contains(*normalize_game_path("over.txt")));
}

TEST_F(ScannerTest, TheCacheSparesHashingUnchangedFilesUnderTheSameManifest) {
  put("gta_sa.exe", "game");
  put("data.txt", "data");
  put("mod.asi", "mod");
  classifier.block = {"mod.asi"};
  scan();
  EXPECT_EQ(hashes("data.txt"), 1);

  files.reset_opens();
  auto again = statuses(scan());
  EXPECT_EQ(hashes("data.txt"), 0);
  EXPECT_EQ(hashes("gta_sa.exe"), 1) << "listed for rehashing";
  EXPECT_EQ(hashes("mod.asi"), 0) << "a blocked file's digest is reused";
  EXPECT_EQ(again["mod.asi"], ScanFileStatus::Blocked) << "and the classifier asked again";
  EXPECT_EQ(classifier.seen().size(), 6u);

  files.reset_opens();
  config.manifest_version = 8;
  scan();
  EXPECT_EQ(hashes("data.txt"), 1);
  EXPECT_EQ(hashes("mod.asi"), 1);
  EXPECT_EQ(cache.entries().at(*normalize_game_path("data.txt")).manifest_version, 8u);
}

TEST_F(ScannerTest, UnreadableFilesAreInaccessibleAndLeaveTheCacheAlone) {
  put("held.txt", "held the longest");  // the largest file: the one worker takes it first
  put("gone.txt", "gone");
  put("fine.txt", "fine");
  // Held open by another program for longer than every retry waits.
  files.fail(FaultyFiles::Op::OpenRead, IoError::from_os(EACCES), 6);
  platform.metadata = [](const fs::path& path) -> std::optional<FileMetadata> {
    if (path.filename() == "gone.txt") return std::nullopt;
    auto info = file_status(path, Links::Follow);
    if (!info) return std::nullopt;
    return FileMetadata{true, info->size, 1};
  };
  config.hash_concurrency = 1;

  auto results = scan();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].path.text(), "fine.txt");
  EXPECT_EQ(results[0].status, ScanFileStatus::Verified);
  EXPECT_EQ(results[1].status, ScanFileStatus::Inaccessible);
  EXPECT_EQ(results[1].message, "File could not be inspected");
  EXPECT_FALSE(results[1].facts.has_value());
  EXPECT_EQ(results[2].status, ScanFileStatus::Inaccessible);
  EXPECT_EQ(results[2].message, "File could not be hashed");
  EXPECT_EQ(waits, (std::vector<long>{200, 400, 800, 1600, 3200}));
  EXPECT_EQ(events.size(), 3u);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_TRUE(cache.entries().contains(*normalize_game_path("fine.txt")));
}

TEST_F(ScannerTest, ACachedFileThatCannotBeOpenedIsNotVouchedForByTheCache) {
  put("held.txt", "held");
  scan();
  ASSERT_EQ(cache.entries().size(), 1u);
  const ScanCache before = cache;

  // Unchanged, but held by another program on every open, including each retry of the hash.
  files.fail(FaultyFiles::Op::OpenRead, IoError::from_os(EACCES), 1 + 6);
  auto results = scan();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, ScanFileStatus::Inaccessible);
  EXPECT_EQ(results[0].message, "File could not be hashed");
  EXPECT_EQ(waits, (std::vector<long>{200, 400, 800, 1600, 3200}));
  EXPECT_EQ(cache, before);

  // Let go during the retries: hashed afresh, and its identity counts as unknown.
  waits.clear();
  files.fail(FaultyFiles::Op::OpenRead, IoError::from_os(EACCES), 1 + 2);
  EXPECT_EQ(statuses(scan())["held.txt"], ScanFileStatus::Verified);
  EXPECT_EQ(waits, (std::vector<long>{200, 400}));
  EXPECT_FALSE(cache.entries().at(*normalize_game_path("held.txt")).metadata.file_id.has_value());
}

TEST_F(ScannerTest, FilesChangedOrDeletedWhileHashedAreCaught) {
  fs::path grown = put("grown.txt", "old");
  fs::path deleted = put("deleted.txt", "doomed");
  put("steady.txt", "steady");
  files.on_first_read("grown.txt", [grown] { std::ofstream(grown, std::ios::app) << "more"; });
  files.on_first_read("deleted.txt", [deleted] { fs::remove(deleted); });

  auto found = statuses(scan());
  EXPECT_EQ(found["grown.txt"], ScanFileStatus::ChangedDuringScan);
  EXPECT_EQ(found["deleted.txt"], ScanFileStatus::ChangedDuringScan);
  EXPECT_EQ(found["steady.txt"], ScanFileStatus::Verified);
  EXPECT_EQ(cache.entries().size(), 1u);
}

// A file changed after the listing but before its turn is judged as it is at its turn: the
// listing's look only stands for the first one while the file at its turn is still the one
// listed, by size, time and identity. The earlier file's progress event is the moment between.
TEST_F(ScannerTest, AFileChangedBetweenTheListingAndItsTurnIsJudgedAsItIsAtItsTurn) {
  const bool keeps_changes = file_status(put("probe.bin", ""), Links::Follow)->changed != 0;
  const std::string swapped_in = "evil content, blocked";  // the same size as the file it replaces
  struct Case {
    const char* name;
    ScanFileStatus status;
    std::optional<std::string> message;
    std::optional<std::string> sha256;
  };
  const Case cases[] = {
      {"swapped", ScanFileStatus::Blocked, std::nullopt, sha256_hex(swapped_in)},
      {"deleted", ScanFileStatus::Inaccessible, std::string(kFileNotInspected), std::nullopt},
      {"touched", ScanFileStatus::Verified, std::nullopt, sha256_hex("plain game data here!")},
  };
  policy.rules = {FileRule{"block.evil", RuleAction::Block, sha256_hex(swapped_in), std::nullopt, {}}};
  platform.classifier = nullptr;  // the policy's rules decide
  config.hash_concurrency = 1;    // largest first: first.txt, then the file that changes
  for (const bool with_memory : {false, true}) {
    if (with_memory && !keeps_changes) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_memory ? ", with the scan's memory" : ""));
      fs::remove_all(config.game_folder);
      cache = ScanCache{};
      ScanMemory memory;
      platform.memory = with_memory ? &memory : nullptr;
      put("first.txt", std::string(40, 'f'));
      const fs::path victim = put("victim.txt", "plain game data here!");
      ASSERT_EQ(swapped_in.size(), fs::file_size(victim));
      scan();
      ASSERT_TRUE(cache.entries().contains(*normalize_game_path("victim.txt")));
      const auto time = fs::last_write_time(victim);
      const std::string name = c.name;
      auto change = [&] {
        if (name == "swapped") {
          const fs::path other = dir.write("elsewhere.txt", swapped_in);
          fs::last_write_time(other, time);
          fs::rename(other, victim);
        } else if (name == "deleted") {
          fs::remove(victim);
        } else {
          fs::last_write_time(victim, time + std::chrono::seconds(5));
        }
      };
      bool changed = false;
      ProgressSink between = [&](const ScanProgress& event) {
        if (event.current_item == "first.txt" && !std::exchange(changed, true)) change();
      };
      files.reset_opens();
      auto results = scan_game_files(config, policy, cache, between, platform);
      ASSERT_TRUE(results.has_value());
      ASSERT_TRUE(changed);
      ASSERT_EQ(results->size(), 2u);
      const FileScanResult& judged = (*results)[1];
      ASSERT_EQ(judged.path.text(), "victim.txt");
      EXPECT_EQ(judged.status, c.status);
      EXPECT_EQ(judged.message, c.message);
      ASSERT_EQ(judged.facts.has_value(), c.sha256.has_value());
      if (!c.sha256) {
        EXPECT_EQ(cache.entries().at(*normalize_game_path("victim.txt")).sha256, sha256_hex("plain game data here!"))
            << "the entry stays as it was";
        continue;
      }
      EXPECT_EQ(judged.facts->sha256, *c.sha256);
      const CacheEntry& entry = cache.entries().at(*normalize_game_path("victim.txt"));
      EXPECT_EQ(entry.sha256, *c.sha256);
      EXPECT_EQ(entry.metadata.file_id, file_status(victim, Links::Follow)->identity);
      EXPECT_EQ(entry.metadata.modified_unix_ms, file_status(victim, Links::Follow)->modified_unix_ms);
    }
  }
}

TEST_F(ScannerTest, PeImagesAloneGetTheirSignerChecked) {
  fs::copy_file(fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe/no-version-x64.dll",
                config.game_folder / "real.dll");
  put("text.asi", "just text");
  put("fake.exe", "MZ but nothing more");
  config.max_file_bytes = 1 << 20;
  std::vector<std::string> checked;
  std::mutex checked_mutex;
  platform.verify_signature = [&](const fs::path& path) {
    std::lock_guard lock(checked_mutex);
    checked.push_back(path.filename().string());
    return SignatureInfo{SignatureState::Valid, "Publisher", "AB12"};
  };

  auto results = scan();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(checked, std::vector<std::string>{"real.dll"});
  std::map<std::string, FileEvidence> evidence;
  for (const auto& e : classifier.seen()) evidence.emplace(e.path.text(), e);

  const FileEvidence& real = evidence.at("real.dll");
  ASSERT_TRUE(real.structural_digest.has_value());
  EXPECT_EQ(real.structural_digest->size(), 64u);
  EXPECT_EQ(real.signature_state, SignatureState::Valid);
  EXPECT_EQ(real.publisher, "Publisher");
  EXPECT_EQ(real.thumbprint, "AB12");
  EXPECT_TRUE(real.executable_extension);
  EXPECT_EQ(results[1].facts->pe()->architecture, PeArchitecture::X64);

  for (const auto& name : {"text.asi", "fake.exe"}) {
    const FileEvidence& e = evidence.at(name);
    EXPECT_FALSE(e.structural_digest.has_value()) << name;
    EXPECT_EQ(e.signature_state, SignatureState::Unavailable) << name;
    EXPECT_FALSE(e.publisher.has_value()) << name;
    EXPECT_TRUE(e.executable_extension) << name;
  }
}

// The scan's memory spares a warm scan opening the files it found to be no PE image; a file
// changed in any way since, even keeping its size and time, is read again, and one changed during
// the scan is still caught.
TEST_F(ScannerTest, TheMemoryKeepsUnchangedFilesClosedAndMissesNoChange) {
  if (file_status(put("probe.bin", ""), Links::Follow)->changed == 0) {
    GTEST_SKIP() << "this system's metadata gives no change time: the scan keeps no memory of files";
  }
  ScanMemory memory;
  platform.memory = &memory;
  config.max_file_bytes = 1 << 20;
  config.hash_concurrency = 1;  // largest first: real.dll, later.dll, then the small ones
  const fs::path image = fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe/no-version-x64.dll";
  std::string image_bytes;
  {
    std::ifstream in(image, std::ios::binary);
    image_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::copy_file(image, config.game_folder / "real.dll");
  // Not an image yet: the same bytes but the first.
  fs::path later = put("later.dll", "X" + image_bytes.substr(1));
  fs::path grows = put("grows.txt", "short");
  put("text.asi", "just text");

  auto summary = [](const std::vector<FileScanResult>& results) {
    std::vector<std::string> lines;
    for (const auto& r : results) {
      std::string line = r.path.text() + " " + std::string(scan_file_status_name(r.status));
      if (r.facts) {
        line += " " + r.facts->sha256 + (r.facts->pe() ? " pe " + r.facts->pe()->structural_digest : " plain") + " " +
                std::to_string(static_cast<int>(r.facts->signature().state));
      }
      lines.push_back(line);
    }
    return lines;
  };

  auto cold = summary(scan());
  files.reset_opens();
  auto warm = summary(scan());
  EXPECT_EQ(warm, cold);
  EXPECT_EQ(files.opens("text.asi"), 0);
  EXPECT_EQ(files.opens("later.dll"), 0);
  EXPECT_EQ(files.opens("real.dll"), 1) << "an image is read for its header every time";
  platform.memory = nullptr;
  EXPECT_EQ(summary(scan()), warm) << "the same as a scan without the memory";
  platform.memory = &memory;

  // A scan that learns of a new file but does not look at some others (fewer extensions) keeps
  // what the memory knew of those: the next full scan still leaves them closed.
  put("new.dll", "plain");
  config.extensions = {"dll"};
  scan();
  config.extensions = {"exe", "dll", "asi", "txt"};
  files.reset_opens();
  scan();
  EXPECT_EQ(files.opens("text.asi"), 0);
  EXPECT_EQ(files.opens("new.dll"), 0);
  EXPECT_EQ(files.opens("later.dll"), 0);
  fs::remove(config.game_folder / "new.dll");

  // Rewritten in place into an image of the same size, its time set back: the cache vouches for
  // the old digest as before, but the header read is of the file as it is now.
  const auto time = fs::last_write_time(later);
  // The system's change times advance by its clock ticks: let one pass since the file was made.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(later, std::ios::binary | std::ios::trunc) << image_bytes;
  fs::last_write_time(later, time);
  files.reset_opens();
  auto rewritten = scan();
  EXPECT_EQ(files.opens("later.dll"), 1);
  ASSERT_EQ(rewritten[1].path.text(), "later.dll");
  ASSERT_TRUE(rewritten[1].facts.has_value());
  EXPECT_TRUE(rewritten[1].facts->pe() != nullptr);

  // Grown after the listing, while the scan is on the files before it.
  bool grown = false;
  ProgressSink grow = [&](const ScanProgress&) {
    if (!std::exchange(grown, true)) std::ofstream(grows, std::ios::app) << "er";
  };
  auto during = scan_game_files(config, policy, cache, grow, platform);
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(statuses(*during)["grows.txt"], ScanFileStatus::Verified) << "hashed as it is at its turn";
  EXPECT_EQ(cache.entries().at(*normalize_game_path("grows.txt")).sha256, sha256_hex("shorter"));
  EXPECT_EQ(statuses(*during)["text.asi"], ScanFileStatus::Verified);
}

// The descriptors this process has open, where the system lists them; none elsewhere.
std::optional<std::size_t> open_descriptors() {
  std::error_code code;
  fs::directory_iterator listing("/proc/self/fd", code);
  if (code) return std::nullopt;
  return static_cast<std::size_t>(std::distance(listing, fs::directory_iterator{}));
}

// While the memory knows files, a file it knows is first looked at at its turn (through the
// folder its listing kept open, in folders below the game folder too): one grown over the limit
// since is too large and never opened, one gone is not listed, and the unchanged ones still go
// largest first. The folders kept open are closed with the scan.
TEST_F(ScannerTest, FilesTheMemoryKnowsAreJudgedAsTheyAreWhenTheScanComes) {
  if (file_status(put("probe.bin", ""), Links::Follow)->changed == 0) {
    GTEST_SKIP() << "this system's metadata gives no change time: the scan keeps no memory of files";
  }
  fs::remove(config.game_folder / "probe.bin");
  ScanMemory memory;
  platform.memory = &memory;
  config.hash_concurrency = 1;
  const fs::path grows = put("data/grows.txt", "short");
  put("data/deep/gone.txt", "soon gone");
  put("data/deep/large.txt", std::string(40, 'l'));
  put("small.txt", "small");
  scan();
  scan();
  std::ofstream(grows, std::ios::app) << std::string(64, 'g');
  fs::remove(config.game_folder / "data/deep/gone.txt");
  files.reset_opens();
  events.clear();
  const auto descriptors = open_descriptors();
  auto found = statuses(scan());
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(found, (std::map<std::string, ScanFileStatus>{{"data/grows.txt", ScanFileStatus::TooLarge},
                                                          {"data/deep/large.txt", ScanFileStatus::Verified},
                                                          {"small.txt", ScanFileStatus::Verified}}));
  EXPECT_EQ(files.opens("grows.txt"), 0);
  EXPECT_EQ(files.opens("large.txt"), 0);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["currentItem"], "data/deep/large.txt");
  EXPECT_EQ(events[2]["total"], 3);
}

TEST_F(ScannerTest, WorkerCountFollowsTheManifestWithinOneToSixteen) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {16, 16}, {40, 16}};
  for (auto [configured, workers] : cases) EXPECT_EQ(scan_worker_count(configured), workers) << configured;

  for (int i = 0; i < 64; ++i) put("f" + std::to_string(i) + ".txt", std::string(i % 7 + 1, 'x'));
  config.hash_concurrency = 0;
  scan();
  EXPECT_EQ(classifier.threads(), 1u);
}

TEST_F(ScannerTest, AnEmptyFolderGivesNothingAndSendsNothing) {
  put("readme.md", "not scanned");
  cache.record(*normalize_game_path("old.txt"), {}, 1, std::string(64, 'a'), 1);
  ScanCache before = cache;
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(cache, before);
}

TEST_F(ScannerTest, AWorkerFailingFailsTheScanAndKeepsTheCache) {
  for (int i = 0; i < 20; ++i) put("f" + std::to_string(i) + ".txt", "x");
  classifier.throw_on = "f3.txt";
  ScanCache before = cache;
  auto results = scan_game_files(config, policy, cache, sink(), platform);
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().kind, ScanError::Kind::WorkerFailed);
  EXPECT_EQ(cache, before);
}

TEST_F(ScannerTest, AWalkErrorFailsTheScan) {
  put("a.txt", "a");
  config.roots = {".", "../elsewhere"};
  auto results = scan_game_files(config, policy, cache, sink(), platform);
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().kind, ScanError::Kind::Failed);
  EXPECT_EQ(results.error().error.kind(), SecurityError::Kind::InvalidGamePath);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quenmar::security
