#include "quenmar/launcher/mods/state.hpp"

#include <nlohmann/json.hpp>

#include "quenmar/launcher/platform/file_calls.hpp"
#include "quenmar/launcher/state/settings.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::mods {
namespace {

using security::JsonMember;
using security::JsonNode;

constexpr std::size_t kMaxStateBytes = 64u << 20;

struct Invalid {};

enum class Presence { Absent, Unreadable, Read };

struct RawFile {
  Presence presence = Presence::Absent;
  std::string bytes;
};

// Opened without blocking and without following a FIFO or a device into a read; a regular file
// of at most kMaxStateBytes.
RawFile read_raw(const std::filesystem::path& path) {
  auto opened = platform::open_file(path, platform::OpenFor::Read);
  if (!opened) {
    return {security::is_not_found_error(opened.error()) ? Presence::Absent : Presence::Unreadable, {}};
  }
  platform::FileHandle fd(*opened);
  RawFile raw{Presence::Unreadable, {}};
  auto info = platform::entry_facts(fd.get());
  if (info && info->kind == security::FileKind::File && info->size <= kMaxStateBytes) {
    char buffer[65536];
    bool failed = false;
    for (;;) {
      auto n = platform::read_some(fd.get(), buffer);
      if (!n) {
        failed = true;
        break;
      }
      if (*n == 0) break;
      raw.bytes.append(buffer, *n);
      if (raw.bytes.size() > kMaxStateBytes) {
        failed = true;
        break;
      }
    }
    if (!failed) raw.presence = Presence::Read;
  }
  return raw;
}

// A record refuses a name given twice (a map does not: its later member wins, see parse_state).
const JsonNode& object(const JsonNode& value) {
  if (!value.is_object()) throw Invalid{};
  return value;
}

const JsonNode& record(const JsonNode& value) {
  object(value);
  for (std::size_t i = 0; i < value.members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (value.members[i].name == value.members[j].name) throw Invalid{};
    }
  }
  return value;
}

const JsonNode* find_member(const JsonNode& object, std::string_view key) {
  for (const JsonMember& member : object.members) {
    if (member.name == key) return &member.value;
  }
  return nullptr;
}

const JsonNode& member(const JsonNode& object, std::string_view key) {
  const JsonNode* value = find_member(object, key);
  if (value == nullptr) throw Invalid{};
  return *value;
}

std::string text(const JsonNode& value) {
  if (!value.is_string()) throw Invalid{};
  return value.text;
}

const JsonNode& array(const JsonNode& value) {
  if (!value.is_array()) throw Invalid{};
  return value;
}

InstalledFile read_file(const JsonNode& value) {
  record(value);
  InstalledFile file;
  file.path = text(member(value, "path"));
  file.sha256 = text(member(value, "sha256"));
  const JsonNode& owned = member(value, "owned");
  if (owned.kind != JsonNode::Kind::Boolean) throw Invalid{};
  file.owned = owned.boolean;
  const JsonNode* backup = find_member(value, "backupSha256");
  if (backup != nullptr && !backup->is_null()) file.backup_sha256 = text(*backup);
  return file;
}

InstalledMod read_mod(const JsonNode& value) {
  record(value);
  InstalledMod mod;
  mod.variant = text(member(value, "variant"));
  for (const JsonNode& file : array(member(value, "files")).items) mod.files.push_back(read_file(file));
  for (const JsonNode& dir : array(member(value, "createdDirs")).items) mod.created_dirs.push_back(text(dir));
  mod.installed_at = text(member(value, "installedAt"));
  return mod;
}

// A folder key or a mod id given twice in its map is no fault: the later member replaces the
// earlier one whole.
std::optional<ModsState> parse_state(std::string_view bytes) {
  auto parsed = security::parse_json_node(bytes, {.repeated_names = security::RepeatedNames::KeepAll});
  if (!parsed) return std::nullopt;
  try {
    ModsState state;
    for (const JsonMember& folder : object(member(record(*parsed), "installations")).members) {
      std::map<std::string, InstalledMod> mods;
      for (const JsonMember& mod : object(folder.value).members) mods[mod.name] = read_mod(mod.value);
      state.installations[folder.name] = std::move(mods);
    }
    return state;
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

ModsError state_write_failed() { return {ModsErrorKind::WriteFailed, "mods-instalados.json"}; }

}  // namespace

std::filesystem::path invalid_state_copy_path(const std::filesystem::path& state_file) {
  std::filesystem::path copy = state_file;
  copy += ".invalid";
  return copy;
}

ModsState read_mods_state(const std::filesystem::path& state_file) {
  RawFile raw = read_raw(state_file);
  if (raw.presence != Presence::Read) return {};
  return parse_state(raw.bytes).value_or(ModsState{});
}

std::expected<ModsState, ModsError> read_mods_state_for_update(const std::filesystem::path& state_file) {
  RawFile raw = read_raw(state_file);
  if (raw.presence == Presence::Absent) return ModsState{};
  if (raw.presence == Presence::Unreadable) return std::unexpected(state_write_failed());
  if (auto state = parse_state(raw.bytes)) return std::move(*state);
  const std::filesystem::path copy = invalid_state_copy_path(state_file);
  std::error_code ignored;
  if (!std::filesystem::exists(copy, ignored)) (void)security::write_atomic(copy, raw.bytes);
  return ModsState{};
}

namespace {

nlohmann::ordered_json mod_json(const InstalledMod& mod) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["variant"] = mod.variant;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const InstalledFile& file : mod.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = file.path;
    entry["sha256"] = file.sha256;
    entry["owned"] = file.owned;
    entry["backupSha256"] = file.backup_sha256 ? nlohmann::ordered_json(*file.backup_sha256) : nullptr;
    files.push_back(std::move(entry));
  }
  record["files"] = std::move(files);
  record["createdDirs"] = mod.created_dirs;
  record["installedAt"] = mod.installed_at;
  return record;
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

constexpr std::string_view kInstallOperation = "install";
constexpr std::string_view kRemoveOperation = "remove";

}  // namespace

std::string serialize_mods_state(const ModsState& state) {
  nlohmann::ordered_json installations = nlohmann::ordered_json::object();
  for (const auto& [key, mods] : state.installations) {
    nlohmann::ordered_json folder = nlohmann::ordered_json::object();
    for (const auto& [id, mod] : mods) folder[id] = mod_json(mod);
    installations[key] = std::move(folder);
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["installations"] = std::move(installations);
  return dump(root);
}

std::optional<std::string> serialize_pending_operation(const PendingOperation& operation) {
  auto folder = state::path_utf8(operation.game_dir);
  if (!folder) return std::nullopt;
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["operation"] = operation.kind == PendingOperation::Kind::Install ? kInstallOperation : kRemoveOperation;
  root["gameDir"] = *folder;
  root["modId"] = operation.mod_id;
  root["record"] = mod_json(operation.record);
  return dump(root);
}

std::optional<PendingOperation> parse_pending_operation(std::string_view bytes) {
  auto parsed = security::parse_json_node(bytes, {.repeated_names = security::RepeatedNames::KeepAll});
  if (!parsed) return std::nullopt;
  try {
    const JsonNode& root = record(*parsed);
    PendingOperation operation;
    const std::string kind = text(member(root, "operation"));
    if (kind == kInstallOperation) {
      operation.kind = PendingOperation::Kind::Install;
    } else if (kind == kRemoveOperation) {
      operation.kind = PendingOperation::Kind::Remove;
    } else {
      return std::nullopt;
    }
    const std::string folder = text(member(root, "gameDir"));
    operation.game_dir = std::filesystem::path(std::u8string(folder.begin(), folder.end()));
    operation.mod_id = text(member(root, "modId"));
    operation.record = read_mod(member(root, "record"));
    return operation;
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

std::expected<std::optional<PendingOperation>, ModsError> read_pending_operation(const std::filesystem::path& file) {
  RawFile raw = read_raw(file);
  if (raw.presence == Presence::Absent) return std::nullopt;
  if (raw.presence == Presence::Unreadable)
    return std::unexpected(ModsError{ModsErrorKind::WriteFailed, "mods-en-curso.json"});
  if (auto operation = parse_pending_operation(raw.bytes)) return operation;
  // Not ours as written (every write of it is atomic): kept for a look, and no longer followed.
  std::filesystem::path aside = file;
  aside += ".invalid";
  std::error_code ignored;
  std::filesystem::rename(file, aside, ignored);
  return std::nullopt;
}

std::expected<void, ModsError> write_mods_state(const ModsState& state, const std::filesystem::path& state_file) {
  if (!security::write_atomic(state_file, serialize_mods_state(state))) return std::unexpected(state_write_failed());
  return {};
}

ModsPaths mods_paths(const std::filesystem::path& settings_path, const std::filesystem::path& local_data_dir) {
  ModsPaths paths;
  const std::filesystem::path folder = settings_path.parent_path();
  paths.state_file = folder / "mods-instalados.json";
  paths.backups_dir = folder / "mods-respaldos";
  paths.downloads_dir = local_data_dir / "mods-descargas";
  paths.pending_file = folder / "mods-en-curso.json";
  return paths;
}

}  // namespace quenmar::launcher::mods
