#include "quenmar/launcher/mods/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::mods {
namespace {

using security::JsonValue;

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {errno == ENOENT ? Presence::Absent : Presence::Unreadable, {}};
  RawFile raw{Presence::Unreadable, {}};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kMaxStateBytes) {
    char buffer[65536];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (n == 0) break;
      raw.bytes.append(buffer, static_cast<std::size_t>(n));
      if (raw.bytes.size() > kMaxStateBytes) {
        failed = true;
        break;
      }
    }
    if (!failed) raw.presence = Presence::Read;
  }
  ::close(fd);
  return raw;
}

const JsonValue& member(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw Invalid{};
  return *it;
}

std::string text(const JsonValue& value) {
  if (!value.is_string()) throw Invalid{};
  return value.get<std::string>();
}

const JsonValue& object(const JsonValue& value) {
  if (!value.is_object()) throw Invalid{};
  return value;
}

const JsonValue& array(const JsonValue& value) {
  if (!value.is_array()) throw Invalid{};
  return value;
}

InstalledFile read_file(const JsonValue& value) {
  object(value);
  InstalledFile file;
  file.path = text(member(value, "path"));
  file.sha256 = text(member(value, "sha256"));
  const JsonValue& owned = member(value, "owned");
  if (!owned.is_boolean()) throw Invalid{};
  file.owned = owned.get<bool>();
  auto backup = value.find("backupSha256");
  if (backup != value.end() && !backup->is_null()) file.backup_sha256 = text(*backup);
  return file;
}

InstalledMod read_mod(const JsonValue& value) {
  object(value);
  InstalledMod mod;
  mod.variant = text(member(value, "variant"));
  for (const JsonValue& file : array(member(value, "files"))) mod.files.push_back(read_file(file));
  for (const JsonValue& dir : array(member(value, "createdDirs"))) mod.created_dirs.push_back(text(dir));
  mod.installed_at = text(member(value, "installedAt"));
  return mod;
}

std::optional<ModsState> parse_state(std::string_view bytes) {
  auto parsed = security::parse_strict_json(bytes);
  if (!parsed) return std::nullopt;
  try {
    ModsState state;
    for (const auto& [key, mods] : object(member(object(*parsed), "installations")).items()) {
      auto& folder = state.installations[key];
      for (const auto& [id, mod] : object(mods).items()) folder[id] = read_mod(mod);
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
  return std::unexpected(state_write_failed());
}

std::string serialize_mods_state(const ModsState& state) {
  nlohmann::ordered_json installations = nlohmann::ordered_json::object();
  for (const auto& [key, mods] : state.installations) {
    nlohmann::ordered_json folder = nlohmann::ordered_json::object();
    for (const auto& [id, mod] : mods) {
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
      folder[id] = std::move(record);
    }
    installations[key] = std::move(folder);
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["installations"] = std::move(installations);
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, ModsError> write_mods_state(const ModsState& state, const std::filesystem::path& state_file) {
  if (!security::write_atomic(state_file, serialize_mods_state(state))) return std::unexpected(state_write_failed());
  return {};
}

ModsPaths mods_paths(const std::filesystem::path& settings_path, const std::filesystem::path& local_data_dir) {
  ModsPaths paths;
  paths.state_file = settings_path.parent_path() / "mods-instalados.json";
  paths.backups_dir = settings_path.parent_path() / "mods-respaldos";
  paths.downloads_dir = local_data_dir / "mods-descargas";
  return paths;
}

}  // namespace quenmar::launcher::mods
