#include "quenmar/launcher/game_package/target.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quenmar/launcher/game_package/inspect.hpp"
#include "quenmar/launcher/platform/file_calls.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/game_path.hpp"
#include "quenmar/security/installation.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::game_package {

namespace fs = std::filesystem;

namespace {

using Kind = GamePackageError::Kind;

constexpr std::array<std::string_view, 4> kForbiddenFolders{"\\windows", "\\program files", "\\program files (x86)",
                                                            "\\programdata"};

std::string lowered_key(std::string_view text) {
  std::string key = security::unicode_lowercase(text);
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}

// The text after the root of a key, or none when the key has no root.
std::optional<std::string_view> after_root(std::string_view key) {
  if (key.starts_with("\\\\?\\")) {
    key.remove_prefix(4);
    if (key.starts_with("unc\\")) {
      key.remove_prefix(4);
    } else {
      if (key.size() >= 3 && key[1] == ':' && key[2] == '\\') return key.substr(3);
      return std::nullopt;
    }
  } else if (key.size() >= 3 && key[1] == ':' && key[2] == '\\' && ((key[0] >= 'a' && key[0] <= 'z'))) {
    return key.substr(3);
  } else if (key.starts_with("\\\\")) {
    key.remove_prefix(2);
  } else if (key.starts_with("\\")) {
    return key.substr(1);
  } else {
    return std::nullopt;
  }
  // A share: server and share name, each non-empty, then the separator of the share's root.
  auto server_end = key.find('\\');
  if (server_end == 0 || server_end == std::string_view::npos) return std::nullopt;
  auto share_end = key.find('\\', server_end + 1);
  if (share_end == server_end + 1 || share_end == std::string_view::npos) return std::nullopt;
  return key.substr(share_end + 1);
}

// True when the text below the root names at least one folder ("." alone names the root).
bool has_component(std::string_view rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    auto piece = rest.substr(start, end - start);
    if (!piece.empty() && piece != ".") return true;
    start = end + 1;
  }
  return false;
}

// True when the lower-cased key names a system folder or anything inside one.
bool names_system_folder(std::string_view key) {
  for (std::string_view name : kForbiddenFolders) {
    std::string inside = std::string(name) + "\\";
    if (key.find(inside) != std::string_view::npos || key.ends_with(name)) return true;
  }
  return false;
}

// The path with links and dot segments resolved as far as it exists; none when even that fails.
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code code;
  fs::path canonical = fs::weakly_canonical(path, code);
  if (code) return std::nullopt;
  return canonical;
}

// A target also passes the system-folder rule in its canonical form and holds none of the
// launcher's folders.
bool canonical_target_allowed(const fs::path& target, const std::vector<fs::path>& launcher_folders) {
  auto canonical = canonical_form(target);
  if (!canonical) return false;
  if (names_system_folder(lowered_key(security::path_to_utf8(*canonical)))) return false;
  return !contains_launcher_folder(*canonical, launcher_folders);
}

enum class Listing { Missing, Empty, HoldsGame, Other, Failed };

// A folder an install or repair was working on is the game's, and the download folder alone does
// not make it non-empty.
Listing list_folder(const fs::path& folder) {
  std::error_code code;
  fs::directory_iterator entries(folder, code);
  if (code) return code == std::errc::no_such_file_or_directory ? Listing::Missing : Listing::Failed;
  bool any = false;
  for (; entries != fs::directory_iterator(); entries.increment(code)) {
    if (entries->path().filename() == kDownloadFolderName && holds_download_folder(folder)) return Listing::HoldsGame;
    any = true;
  }
  if (code) return Listing::Failed;
  if (!any) return Listing::Empty;
  if (fs::is_regular_file(folder / "gta_sa.exe", code)) return Listing::HoldsGame;
  return Listing::Other;
}

// A name usable as one folder name under the Windows root.
bool usable_drive_name(std::string_view drive) {
  return !drive.empty() && drive != "." && drive != ".." && drive.find('/') == std::string_view::npos &&
         drive.find('\0') == std::string_view::npos && security::is_well_formed_utf8(drive);
}

}  // namespace

bool install_target_text_allowed(std::string_view text) {
  std::string key = lowered_key(text);
  auto rest = after_root(key);
  if (!rest || !has_component(*rest)) return false;
  return !names_system_folder(key);
}

std::expected<fs::path, GamePackageError> resolve_install_target(const fs::path& chosen,
                                                                 const std::vector<fs::path>& launcher_folders) {
  const std::string text = security::path_to_utf8(chosen);
  const GamePackageError invalid(Kind::TARGET_INVALID);
  // A NUL would cut the path short at the system calls: it would name another folder.
  if (text.find('\0') != std::string::npos || !chosen.is_absolute() || !install_target_text_allowed(text) ||
      !canonical_target_allowed(chosen, launcher_folders)) {
    return std::unexpected(invalid);
  }
  switch (list_folder(chosen)) {
    case Listing::Missing:
    case Listing::Empty:
    case Listing::HoldsGame: return chosen;
    case Listing::Failed: return std::unexpected(invalid);
    case Listing::Other: break;
  }
  fs::path product = chosen / kProductFolderName;
  // The sub-folder may itself be a link elsewhere.
  if (!canonical_target_allowed(product, launcher_folders)) return std::unexpected(invalid);
  switch (list_folder(product)) {
    case Listing::Missing:
    case Listing::Empty:
    case Listing::HoldsGame: return product;
    case Listing::Failed:
    case Listing::Other: break;
  }
  return std::unexpected(invalid);
}

bool contains_launcher_folder(const fs::path& folder, const std::vector<fs::path>& launcher_folders) {
  auto canonical = canonical_form(folder);
  if (!canonical) return false;
  for (const auto& launcher_folder : launcher_folders) {
    if (launcher_folder.empty()) continue;
    auto own = canonical_form(launcher_folder);
    if (!own) continue;
    // Component by component: /games holds /games/x but not /games2.
    auto [end, own_at] = std::mismatch(canonical->begin(), canonical->end(), own->begin(), own->end());
    if (end == canonical->end() || (std::next(end) == canonical->end() && end->empty())) return true;
  }
  return false;
}

bool holds_download_folder(const fs::path& folder) {
  std::error_code code;
  const auto status = fs::symlink_status(folder / kDownloadFolderName, code);
  return !code && fs::is_directory(status);
}

std::optional<fs::path> configured_installation(const state::AppState& state) {
  auto settings = state.settings.read();
  if (!settings) return std::nullopt;
  return (*settings)->installation;
}

fs::path default_install_folder() {
  std::string drive = "C:";
  if (const char* value = std::getenv("SystemDrive"); value != nullptr && usable_drive_name(value)) drive = value;
  return windows_drive_folder(drive) / "Juegos" / std::string(kProductFolderName);
}

std::optional<std::uint64_t> free_space_for_path(const fs::path& path) {
  fs::path current = path;
  while (!current.empty()) {
    std::error_code code;
    (void)fs::status(current, code);
    if (!code) {
      auto free = platform::free_space(current);
      if (!free) return std::nullopt;
      return *free;
    }
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

std::vector<fs::path> filter_game_folder_candidates(const std::vector<fs::path>& candidates,
                                                    const std::vector<fs::path>& launcher_folders) {
  std::vector<fs::path> accepted;
  for (const auto& candidate : candidates) {
    std::error_code code;
    auto resolved = security::final_path(candidate);
    if (!resolved) continue;
    fs::path canonical = std::move(*resolved);
    // The candidate as given to both checks: the final path has the "\\?\" form on Windows,
    // which std::filesystem's canonical forms cannot read there (nor compare with the
    // launcher's folders, which are in the usual form).
    if (contains_launcher_folder(candidate, launcher_folders)) continue;
    if (security::validate_game_installation(candidate)) accepted.push_back(std::move(canonical));
  }
  return accepted;
}

std::optional<fs::path> find_folder_with_plugin(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    for (std::string_view name : kCommunityPluginFiles) {
      std::error_code code;
      if (fs::is_regular_file(folder / name, code)) return folder;
    }
  }
  return std::nullopt;
}

}  // namespace quenmar::launcher::game_package
