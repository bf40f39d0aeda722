#include "quenmar/security/walk.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <unicode/utf8.h>

namespace quenmar::security {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootEscapes = "configured scan root escapes the game installation";

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// `path` is `folder` or lies below it, compared component by component.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)path_end;
  return folder_end == folder.end();
}

class Walker {
 public:
  Walker(const fs::path& game_folder, const std::vector<std::string>& extensions)
      : game_folder_(game_folder), extensions_(extensions) {}

  // Visits `root` and, when it is a folder, everything below it: each folder before its entries,
  // entries in name order, depth first.
  std::expected<void, SecurityError> walk(const fs::path& root) {
    std::error_code code;
    fs::directory_entry top(root, code);
    if (code) return {};
    if (auto kept = consider(top); !kept) return kept;
    if (!is_real_folder(top)) return {};

    std::vector<std::pair<std::vector<fs::directory_entry>, std::size_t>> stack;
    stack.emplace_back(list(root), 0);
    while (!stack.empty()) {
      auto& [entries, next] = stack.back();
      if (next == entries.size()) {
        stack.pop_back();
        continue;
      }
      fs::directory_entry entry = entries[next++];
      if (auto kept = consider(entry); !kept) return kept;
      if (is_real_folder(entry)) stack.emplace_back(list(entry.path()), 0);
    }
    return {};
  }

  std::vector<ScanTarget> take() {
    std::vector<ScanTarget> targets;
    targets.reserve(found_.size());
    for (auto& [text, target] : found_) targets.push_back(std::move(target));
    return targets;
  }

 private:
  // A folder that is not a link: links and junctions are never entered.
  static bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code code;
    auto status = entry.symlink_status(code);
    return !code && fs::is_directory(status);
  }

  // A folder that cannot be listed contributes nothing; the walk goes on with the rest.
  static std::vector<fs::directory_entry> list(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    for (; !code && it != fs::directory_iterator(); it.increment(code)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
  }

  bool has_configured_extension(const std::string& name) const {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(extension)) return false;
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const std::string& wanted) { return equals_ignoring_ascii_case(extension, wanted); });
  }

  std::expected<void, SecurityError> consider(const fs::directory_entry& entry) {
    std::error_code code;
    auto status = entry.symlink_status(code);
    if (code || !fs::is_regular_file(status)) return {};
    if (!has_configured_extension(entry.path().filename().native())) return {};
    if (!is_inside(entry.path(), game_folder_)) return {};

    std::vector<std::string> parts;
    auto part = entry.path().begin();
    for (auto skip = game_folder_.begin(); skip != game_folder_.end(); ++skip) ++part;
    for (; part != entry.path().end(); ++part) parts.push_back(part->native());
    std::string text;
    bool backslash = false;
    for (const auto& name : parts) {
      if (!text.empty()) text += '/';
      text += name;
      backslash = backslash || name.find('\\') != std::string::npos;
    }
    // Here '\' is an ordinary character of a file name, but a game-relative path reads it as a
    // separator: 'models\gta3.img' in the top folder would pass for the file of that name in
    // 'models'. Such a name cannot exist where the game runs; refuse it instead of aliasing.
    if (backslash) return std::unexpected(SecurityError::invalid_game_path(text));
    auto relative = normalize_game_path(text);
    if (!relative) return std::unexpected(std::move(relative.error()));

    // The listing of this system carries no sizes, so this is the one query per file.
    auto size = entry.file_size(code);
    if (code) return {};
    std::string key = relative->text();
    found_.try_emplace(std::move(key), ScanTarget{entry.path(), std::move(*relative), size});
    return {};
  }

  const fs::path& game_folder_;
  const std::vector<std::string>& extensions_;
  std::map<std::string, ScanTarget> found_;
};

}  // namespace

std::expected<std::vector<ScanTarget>, SecurityError> walk_scan_roots(const WalkConfig& config) {
  std::error_code code;
  // The final path of the folder, links followed. (Where the game runs this is the long-path form
  // with its "\\?\" prefix; here it is simply the canonical absolute path.)
  fs::path game_folder = fs::canonical(config.game_folder, code);
  if (code) return std::unexpected(SecurityError::io(IoError::from_error_code(code)));

  Walker walker(game_folder, config.extensions);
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

    fs::path resolved = fs::canonical(candidate, code);
    if (code) return std::unexpected(SecurityError::io(IoError::from_error_code(code)));
    if (!is_inside(resolved, game_folder)) return std::unexpected(SecurityError::invalid_data(kRootEscapes));
    if (auto walked = walker.walk(resolved); !walked) return std::unexpected(std::move(walked.error()));
  }
  return walker.take();
}

}  // namespace quenmar::security
