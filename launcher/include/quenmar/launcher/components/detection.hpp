// Which catalogue components are present on this PC, and in which version. Detection only
// reads the file system; every call looks again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/launcher/components/error.hpp"

namespace quenmar::launcher::components {

struct DetectionRoots {
  std::filesystem::path system_folder;  // the 32-bit system folder
  std::filesystem::path side_by_side;   // <Windows folder>\WinSxS
};

enum class ComponentState : std::uint8_t { Installed = 0, Missing = 1, Outdated = 2 };

// "installed", "missing", "outdated".
std::string_view state_text(ComponentState state);

struct ComponentStatus {
  std::string id;
  std::string name;
  std::string description;
  bool required = false;
  ComponentState state = ComponentState::Missing;
  std::optional<FileVersion> installed_version;
  std::optional<FileVersion> required_version;
  std::vector<std::string> missing_files;  // at most 8, catalogue order
  std::uint64_t download_bytes = 0;
};

// The keys in the order the page reads them; versions written with all four parts.
nlohmann::ordered_json to_json(const ComponentStatus& status);
nlohmann::ordered_json to_json(const std::vector<ComponentStatus>& statuses);

inline constexpr std::size_t kMaxMissingFilesListed = 8;
// The public key token of Microsoft's runtime assemblies.
inline constexpr std::string_view kRuntimePublicKeyToken = "1fc8b3b9a1e18e3b";

std::expected<DetectionRoots, ComponentsError> detection_search_roots();

ComponentStatus evaluate_component(const Component& component, const DetectionRoots& roots);

// The version in a WinSxS folder name that begins (ignoring ASCII case) with the prefix.
std::optional<FileVersion> parse_side_by_side_folder(std::string_view folder_name, std::string_view prefix);
std::optional<FileVersion> side_by_side_entry_version(const std::filesystem::path& entry, std::string_view prefix,
                                                      std::string_view dll);
// The highest version among the matching folders that hold the DLL.
std::optional<FileVersion> find_side_by_side_version(const DetectionRoots& roots, std::string_view prefix,
                                                     std::string_view dll);

// One status per catalogue entry, in catalogue order. Blocking.
std::expected<std::vector<ComponentStatus>, ComponentsError> detect_components();
// The same over another catalogue (tests).
std::expected<std::vector<ComponentStatus>, ComponentsError> detect_components(const Catalog& catalog);

// "vc2005-x86 Missing; vc2010-x86 Missing 10.0.40219.325 falta msvcp100.dll"; empty when
// every component is installed.
std::string component_status_summary(const std::vector<ComponentStatus>& statuses);

}  // namespace quenmar::launcher::components
