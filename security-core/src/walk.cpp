#include "quenmar/security/walk.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <numeric>
#include <optional>
#include <utility>

#include "quenmar/security/file_system.hpp"
#include "quenmar/security/unicode_text.hpp"
#include "os_files.hpp"

namespace quenmar::security {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootEscapes = "configured scan root escapes the game installation";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// `path` is `folder` or lies below it, compared component by component.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)path_end;
  return folder_end == folder.end();
}

using Kind = FileKind;

struct Entry {
  std::string name;  // a wanted file's name goes on to its Found
  Kind kind = Kind::Other;
  // A file the scan wants.
  bool wanted = false;
};

// `folder` and `name` joined as a system path (`relative`: as a path below the game folder).
std::string joined(const std::string& folder, std::string_view name, bool relative) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (relative ? !path.empty() : (path.empty() || path.back() != '/')) path += '/';
  path += name;
  return path;
}

// A wanted file found by the listing, in the walk's order, waiting for its metadata.
struct Found {
  std::string name;
  std::uint32_t listing = 0;  // its folder's listing in this walk
  // A link: the game would load whatever it points to, so it is judged by its target's metadata
  // (and later content); a target that is not a regular file is kept as `not_a_file`.
  bool link = false;
  bool not_a_file = false;
  bool looked = false;
  // A regular file whose metadata the caller asks for itself (WalkConfig::defer_file_looks).
  bool deferred = false;
  bool readable = false;  // its metadata could be read and it is still a regular file
  std::uint64_t size = 0;
  std::uint64_t modified_unix_ms = 0;
  FileId identity = 0;
  std::uint64_t changed = 0;
  // Made alongside the query for a readable file, so that the walk's own thread only has to
  // take it: the game-relative path or why the name is refused.
  std::optional<std::expected<GameRelativePath, SecurityError>> normalized = std::nullopt;
};

// `relative` is an entry's path below the game folder as the folder names read; it becomes the
// game-relative path.
std::expected<GameRelativePath, SecurityError> relative_path(const std::string& relative) {
  // Here '\' is an ordinary character of a file name, but a game-relative path reads it as a
  // separator: 'models\gta3.img' in the top folder would pass for the file of that name in
  // 'models'. Such a name cannot exist where the game runs; refuse it instead of aliasing.
  if (relative.find('\\') != std::string::npos) return std::unexpected(SecurityError::invalid_game_path(relative));
  return normalize_game_path(relative);
}

// The game-relative path of the entry `name` of the folder `folder` names below the game folder.
std::expected<GameRelativePath, SecurityError> entry_path(const std::string& folder, const std::string& name) {
  return relative_path(joined(folder, name, true));
}

// `info` is the file's own metadata; for a link, `target` is its target's (absent when it could
// not be had).
void take_metadata(Found& found, const FileStatus& info, const std::optional<FileStatus>& target) {
  found.looked = true;
  if (found.link) {
    // The link's own metadata says nothing of what the game would load: the target's counts.
    if (!target || target->kind != Kind::File) {
      found.readable = true;
      found.not_a_file = true;
      return;
    }
    found.readable = true;
    found.size = target->size;
    found.modified_unix_ms = target->modified_unix_ms;
    found.identity = target->identity;
    found.changed = target->changed;
    return;
  }
  // A file that has become anything else since it was listed is left out.
  found.readable = info.kind == Kind::File;
  found.size = info.size;
  found.modified_unix_ms = info.modified_unix_ms;
  found.identity = info.identity;
  found.changed = info.changed;
}

// Asks for the metadata of every found file the listing did not already ask for (where the
// system has no query relative to the open folder), without following links, and makes the
// game-relative paths, shared out when the caller can; with thousands of files these are most of
// the walk's time, and they do not depend on each other.
void look_up(std::vector<Found>& found, const std::vector<std::string>& folders, const std::vector<std::string>& names,
             const WalkConfig& config) {
  constexpr std::size_t kPiece = 64;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t begin = next.fetch_add(kPiece);
      if (begin >= found.size()) return;
      std::size_t end = std::min(found.size(), begin + kPiece);
      for (std::size_t i = begin; i < end; ++i) {
        Found& file = found[i];
        if (!file.looked && !file.deferred) {
          const fs::path path = path_from_utf8(joined(folders[file.listing], file.name, false));
          if (auto info = file_status(path, Links::Refuse)) {
            std::optional<FileStatus> target;
            if (file.link) {
              if (auto followed = file_status(path, Links::Follow)) target = *followed;
            }
            take_metadata(file, *info, target);
          }
        }
        if (!file.readable) continue;
        try {
          file.normalized = entry_path(names[file.listing], file.name);
        } catch (...) {
          file.normalized.reset();  // the walk's own thread tries again and meets the failure itself
        }
      }
    }
  };
  if (config.share_out && found.size() > kPiece) {
    config.share_out(work);
  }
  work();  // whatever is left: all of it when nothing was shared out
}

class Walker {
 public:
  Walker(const fs::path& game_folder, const WalkConfig& config) : game_folder_(game_folder), config_(config) {}

  // Visits `root` and, when it is a folder, everything below it: each folder before its entries,
  // entries in name order, depth first.
  std::expected<void, SecurityError> walk(const fs::path& root) {
    auto info = file_status(root, Links::Refuse);
    if (!info) return {};
    Kind kind = info->kind;
    if (kind == Kind::File) return consider_root_file(root, *info);
    if (kind != Kind::Folder) return {};

    // The root's own path below the game folder, as its components read.
    std::string relative;
    auto part = root.begin();
    for (auto skip = game_folder_.begin(); skip != game_folder_.end() && part != root.end(); ++skip) ++part;
    for (; part != root.end(); ++part) {
      if (!relative.empty()) relative += '/';
      relative += path_to_utf8(*part);
    }
    std::string full = path_to_utf8(root);

    // First every folder is listed (those of one depth side by side, shared out when the caller
    // can); then the listings are gone through in the walk's order; then the files found are
    // asked for their metadata; then they are taken in the walk's order, so that which of two
    // names for one path is kept, and which bad name ends the walk, are as if each file had been
    // looked at when it was met.
    std::deque<Listing> listings = list_tree(std::move(full), std::move(relative));
    // Each folder's path once, for its files; and its path below the game folder.
    std::vector<std::string> folders;
    std::vector<std::string> names;
    std::vector<HeldFolder> held;
    folders.reserve(listings.size());
    names.reserve(listings.size());
    held.reserve(listings.size());
    for (Listing& listing : listings) {
      folders.push_back(std::move(listing.full));
      names.push_back(std::move(listing.relative));
      held.push_back(std::move(listing.held));
    }
    struct Level {
      std::size_t listing;
      std::size_t next = 0;
      std::size_t next_folder = 0;  // among the listing's `folders`
      std::size_t next_found = 0;   // among the listing's `found`
    };
    std::vector<Level> stack;
    std::vector<Found> found;
    std::size_t wanted = 0;
    for (const Listing& listing : listings) wanted += listing.found.size();
    found.reserve(wanted);
    files_.files.reserve(files_.files.size() + wanted);
    stack.push_back(Level{0});
    while (!stack.empty()) {
      Level& level = stack.back();
      Listing& listing = listings[level.listing];
      if (level.next == listing.entries.size()) {
        // Gone through: what it held is not needed any more.
        std::vector<Entry>().swap(listing.entries);
        std::vector<Found>().swap(listing.found);
        stack.pop_back();
        continue;
      }
      const Entry& entry = listing.entries[level.next++];
      if (entry.kind == Kind::Folder) {
        stack.push_back(Level{listing.folders[level.next_folder++]});  // `level` is stale now
        continue;
      }
      if (entry.wanted) {
        found.push_back(std::move(listing.found[level.next_found++]));
        found.back().listing = static_cast<std::uint32_t>(level.listing);
      }
    }
    listings.clear();

    look_up(found, folders, names, config_);

    const auto base = static_cast<std::uint32_t>(files_.folders.size());
    for (std::string& folder : folders) files_.folders.push_back(std::move(folder));
    files_.held.resize(base);
    for (HeldFolder& folder : held) files_.held.push_back(std::move(folder));
    for (Found& file : found) {
      if (!file.readable) continue;
      if (!file.normalized) file.normalized = entry_path(names[file.listing], file.name);
      auto& normalized = *file.normalized;
      if (!normalized) return std::unexpected(std::move(normalized.error()));
      files_.files.push_back(WalkedFile{std::move(*normalized), std::move(file.name), base + file.listing,
                                        file.not_a_file, !file.deferred, file.size, file.identity,
                                        file.modified_unix_ms, file.changed});
    }
    return {};
  }

  // The files in path order, each path once: of two files whose names read as one path, the
  // first one met.
  WalkedFiles take() {
    auto& files = files_.files;
    auto by_path = [](const WalkedFile& a, const WalkedFile& b) { return a.relative < b.relative; };
    auto same_path = [](const WalkedFile& a, const WalkedFile& b) { return a.relative == b.relative; };
    // The walk meets the files mostly in path order, each path once; only where it does not is
    // there anything to do.
    auto increasing = [&](const WalkedFile& a, const WalkedFile& b) { return !(a.relative < b.relative); };
    if (std::adjacent_find(files.begin(), files.end(), increasing) != files.end()) {
      std::stable_sort(files.begin(), files.end(), by_path);
      files.erase(std::unique(files.begin(), files.end(), same_path), files.end());
    }
    return std::move(files_);
  }

 private:
  // A folder's path (as the system and as the game folder's names read), its entries, for each
  // of its folders in the entries' order the index of that folder's own listing, and for each
  // file the scan wants, in the entries' order, the file found.
  struct Listing {
    std::string full;
    std::string relative;
    std::vector<Entry> entries;
    std::vector<std::size_t> folders;
    std::vector<Found> found;
    HeldFolder held{};
  };

  // What listing a folder needs besides its results: one worker lists one folder after another,
  // and this room is kept from one to the next.
  struct Named {
    std::uint64_t head;  // the name's first eight bytes, as one number in their order
    std::uint32_t index;
  };
  struct Scratch {
    std::vector<LookedEntry> entries;
    std::vector<Named> named;
    std::vector<std::uint32_t> by_name;
  };

  // Lists `root` and every folder below it, one depth at a time; the folders of one depth are
  // listed side by side when the caller shares work out.
  // (A deque: a listing's entries stay where they are while the next depth's listings are added.)
  std::deque<Listing> list_tree(std::string root_full, std::string root_relative) const {
    std::deque<Listing> listings;
    listings.push_back(Listing{std::move(root_full), std::move(root_relative), {}, {}, {}, {}});
    std::size_t depth_begin = 0;
    std::size_t depth_end = 1;
    while (depth_begin < depth_end) {
      std::atomic<std::size_t> next{depth_begin};
      auto work = [&] {
        Scratch scratch;
        for (std::size_t i; (i = next.fetch_add(1)) < depth_end;) {
          list(listings[i], scratch);
        }
      };
      constexpr std::size_t kShared = 4;  // fewer folders are listed here at once
      if (config_.share_out && depth_end - depth_begin >= kShared) config_.share_out(work);
      work();
      for (std::size_t i = depth_begin; i < depth_end; ++i) {
        for (const Entry& entry : listings[i].entries) {
          if (entry.kind != Kind::Folder) continue;
          listings[i].folders.push_back(listings.size());
          listings.push_back(Listing{joined(listings[i].full, entry.name, false),
                                     joined(listings[i].relative, entry.name, true),
                                     {},
                                     {},
                                     {},
                                     {}});
        }
      }
      depth_begin = depth_end;
      depth_end = listings.size();
    }
    return listings;
  }

  // The entries of a folder in name order (byte order), each with its kind, and each file the
  // scan wants marked and found, with its metadata when the listing could ask for it relative to
  // the open folder. A folder that cannot be read contributes nothing, and one whose listing
  // breaks off what was read before; the walk goes on with the rest.
  //
  // The listing's file type tells folders, files and links apart without a query per entry.
  void list(Listing& listing, Scratch& scratch) const {
    // Links are never entered; one with a scanned extension is a file the game may load.
    auto wanted = [&](const FolderEntry& entry) {
      return (entry.kind == Kind::File || entry.kind == Kind::Link) && has_configured_extension(entry.name);
    };
    const bool defer = config_.defer_file_looks;
    auto look = [&](const FolderEntry& entry) { return wanted(entry) && !(defer && entry.kind == Kind::File); };
    const bool hold = held_count_.fetch_add(1) < config_.hold_folders;
    auto read =
        list_folder_looking(path_from_utf8(listing.full), look, hold ? &listing.held : nullptr, scratch.entries);
    if (!read) return;
    std::vector<LookedEntry>& listed = scratch.entries;
    // The entries are large: their order is sorted, not the entries themselves (a folder never
    // lists one name twice, so the order is the same). Each name's first eight bytes, as one
    // number in their order, decide most comparisons of a folder's names without reading them
    // (no name holds a zero byte, so a shorter name's zeros after it sort it first, as it should).
    std::vector<Named>& named = scratch.named;
    named.resize(listed.size());
    for (std::uint32_t i = 0; i < named.size(); ++i) {
      const std::string& name = listed[i].entry.name;
      std::uint64_t head = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        head = (head << 8) | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0u);
      }
      named[i] = Named{head, i};
    }
    std::sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
      if (a.head != b.head) return a.head < b.head;
      return listed[a.index].entry.name < listed[b.index].entry.name;
    });
    std::vector<std::uint32_t>& by_name = scratch.by_name;
    by_name.resize(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) by_name[i] = named[i].index;
    listing.entries.reserve(listed.size());
    listing.found.reserve(listed.size());
    for (std::uint32_t index : by_name) {
      LookedEntry& found = listed[index];
      if (found.entry.kind == Kind::Other) continue;
      const bool file_wanted = found.looked || wanted(found.entry);
      if (found.entry.kind == Kind::Link && !file_wanted) continue;
      if (file_wanted) {
        Found file{std::move(found.entry.name)};
        file.link = found.entry.kind == Kind::Link;
        if (defer && found.entry.kind == Kind::File) {
          file.deferred = true;
          file.readable = true;  // as far as the listing tells
        } else if (found.looked) {
          file.looked = true;  // a file gone since it was listed stays unreadable
          if (found.own) take_metadata(file, *found.own, found.target);
        }
        listing.found.push_back(std::move(file));
        listing.entries.push_back(Entry{{}, found.entry.kind, true});
      } else {
        listing.entries.push_back(Entry{std::move(found.entry.name), found.entry.kind, false});
      }
    }
  }

  bool has_configured_extension(std::string_view name) const {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view extension = name.substr(dot + 1);
    if (!is_well_formed_utf8(extension)) return false;
    return std::any_of(config_.extensions.begin(), config_.extensions.end(),
                       [&](const std::string& wanted) { return equals_ignoring_ascii_case(extension, wanted); });
  }

  // A root that names a single file.
  std::expected<void, SecurityError> consider_root_file(const fs::path& root, const FileStatus& info) {
    if (!has_configured_extension(path_to_utf8(root.filename()))) return {};
    if (!is_inside(root, game_folder_)) return {};
    std::string relative;
    auto part = root.begin();
    for (auto skip = game_folder_.begin(); skip != game_folder_.end(); ++skip) ++part;
    for (; part != root.end(); ++part) {
      if (!relative.empty()) relative += '/';
      relative += path_to_utf8(*part);
    }
    auto normalized = relative_path(relative);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    files_.folders.push_back(path_to_utf8(root));
    files_.files.push_back(WalkedFile{std::move(*normalized),
                                      {},
                                      static_cast<std::uint32_t>(files_.folders.size() - 1),
                                      false,
                                      true,
                                      info.size,
                                      info.identity,
                                      info.modified_unix_ms,
                                      info.changed});
    return {};
  }

  const fs::path& game_folder_;
  const WalkConfig& config_;
  mutable std::atomic<std::size_t> held_count_{0};  // folders offered to be held so far
  WalkedFiles files_;                               // in the order met
};

}  // namespace

std::expected<WalkedFiles, SecurityError> walk_scan_roots_compact(const WalkConfig& config) {
  std::error_code code;
  // The final path of the folder, links followed (on Windows in its "\\?\" form).
  auto final_folder = final_path(config.game_folder);
  if (!final_folder) return std::unexpected(SecurityError::io(std::move(final_folder.error())));
  const fs::path game_folder = std::move(*final_folder);

  Walker walker(game_folder, config);
  for (const auto& root : config.roots) {
    fs::path candidate;
    if (root == ".") {
      candidate = game_folder;
    } else {
      auto relative = normalize_game_path(root);
      if (!relative) return std::unexpected(std::move(relative.error()));
      candidate = join_game_path(game_folder, *relative);
    }
    // Most often the root simply does not exist in this installation.
    auto status = fs::status(candidate, code);
    if (code || !fs::exists(status)) continue;

    auto final_root = final_path(candidate);
    if (!final_root) return std::unexpected(SecurityError::io(std::move(final_root.error())));
    const fs::path resolved = std::move(*final_root);
    if (!is_inside(resolved, game_folder)) return std::unexpected(SecurityError::invalid_data(kRootEscapes));
    if (auto walked = walker.walk(resolved); !walked) return std::unexpected(std::move(walked.error()));
  }
  return walker.take();
}

void WalkedFiles::full_text(const WalkedFile& file, std::string& out) const {
  const std::string& folder = folders[file.folder];
  out.assign(folder);
  if (file.name.empty()) return;  // a root that names the file itself
  if (out.empty() || out.back() != '/') out += '/';
  out += file.name;
}

std::expected<FileStatus, IoError> WalkedFiles::status_now(const WalkedFile& file, Links links,
                                                           std::string& scratch) const {
  if (!file.name.empty() && file.folder < held.size() && held[file.folder]) {
    return file_status_in(held[file.folder], file.name, links);
  }
  full_text(file, scratch);
  return os::file_status_by_text(scratch, links);
}

fs::path WalkedFiles::full_path(const WalkedFile& file) const {
  std::string text;
  text.reserve(folders[file.folder].size() + 1 + file.name.size());
  full_text(file, text);
  return path_from_utf8(text);
}

std::expected<std::vector<ListedFile>, SecurityError> walk_scan_roots_listed(const WalkConfig& config) {
  auto walked = walk_scan_roots_compact(config);
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<ListedFile> listed;
  listed.reserve(walked->files.size());
  for (WalkedFile& file : walked->files) {
    fs::path path = walked->full_path(file);
    listed.push_back(ListedFile{ScanTarget{std::move(path), std::move(file.relative), file.size, file.not_a_file},
                                file.modified_unix_ms, file.identity, file.changed});
  }
  return listed;
}

std::expected<std::vector<ScanTarget>, SecurityError> walk_scan_roots(const WalkConfig& config) {
  auto listed = walk_scan_roots_listed(config);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<ScanTarget> targets;
  targets.reserve(listed->size());
  for (auto& file : *listed) targets.push_back(std::move(file.target));
  return targets;
}

}  // namespace quenmar::security
