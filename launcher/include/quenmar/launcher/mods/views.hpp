// What the page's mods screen shows: every catalogue mod with its variants and, for the
// configured game folder, whether it is installed and in what condition. Installed files are
// read back and hashed every time; nothing is taken on trust from the state file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/state.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::mods {

enum class ModState { NotInstalled, Installed, Damaged, Outdated };
std::string_view mod_state_text(ModState state);

struct VariantView {
  std::string id;
  std::string name;
  bool recommended = false;
  std::uint64_t download_bytes = 0;
};

struct ModView {
  std::string id;
  std::string name;
  std::string category;
  std::string description;
  std::vector<std::string> conflicts;
  std::vector<std::string> recommended_with;
  std::vector<VariantView> variants;
  bool retired = false;
  ModState state = ModState::NotInstalled;
  std::optional<std::string> installed_variant;
  std::vector<std::string> changed_files;
  std::vector<std::string> missing_files;
};

struct ModsSnapshot {
  std::optional<std::filesystem::path> installation;
  bool game_running = false;
  std::vector<ModView> mods;
};

struct FileCheck {
  std::vector<std::string> missing;
  std::vector<std::string> changed;
};

// Reads back every recorded file of the mod below the game folder.
FileCheck check_installed_files(const InstalledMod& mod, const std::filesystem::path& game_folder);

ModView build_mod_view(const ModEntry& entry, const std::map<std::string, InstalledMod>* installed,
                       const std::filesystem::path* game_folder);
std::vector<ModView> build_mod_views(const ModCatalog& catalog, const ModsState& state,
                                     const std::optional<std::filesystem::path>& game_folder);
ModsSnapshot build_mods_snapshot_blocking(const std::filesystem::path& state_file,
                                          const std::optional<std::filesystem::path>& game_folder,
                                          const ModCatalog& catalog, bool game_running);

// Compact JSON with the keys in the page's order.
shell::Json mods_snapshot_response(const ModsSnapshot& snapshot);

}  // namespace quenmar::launcher::mods
