// The built-in catalogue of Windows runtime components: what each one is, how to tell whether
// it is present, which files make up its installer and how that installer is run.
//
// The catalogue is a JSON text compiled into the program. It is read and checked once per
// process on first use; the outcome (the catalogue, or the message that refused it) stays for
// the life of the process. Nothing replaces or extends it at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quenmar/launcher/platform/file_version.hpp"

namespace quenmar::launcher::components {

using platform::FileVersion;

// A side-by-side assembly in the Windows component store.
struct SideBySide {
  std::string assembly;
  std::string dll;
  std::string min_version;  // always accepted by parse_file_version
};

// DLLs in the 32-bit system folder, optionally with a minimum version.
struct SystemFiles {
  std::vector<std::string> files;
  std::optional<std::string> min_version;
};

using Detection = std::variant<SideBySide, SystemFiles>;

// One file of an installer, both below the components folder of the downloads server and below
// the local work folder.
struct CatalogFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct InstallStep {
  std::string run;  // the path of one of the component's files
  std::vector<std::string> args;
};

struct Component {
  std::string id;
  std::string name;
  bool required = false;
  std::string description;
  Detection detect;
  std::vector<CatalogFile> files;
  InstallStep install;
};

struct Catalog {
  std::uint32_t version = 0;
  std::vector<Component> components;

  const Component* find(std::string_view id) const;
};

// The compiled-in text: the real catalogue, or in the test build a small one whose installers
// are the stand-ins the tests serve.
std::string_view builtin_catalog_text();
// The two texts, embedded from components/catalog/release.json and test.json. The release
// program holds only the first; the test build and the unit tests hold both.
//
// The release catalogue lists the official installers the downloads server holds below
// /componentes/. Their SHA-256 digests are not published with this source yet: every file
// carries the all-zero digest in their place, which no file has, so a release build refuses
// every download as an integrity failure until the real digests of the served files are
// written in. The sizes are the real ones. The test catalogue's installers are the stand-ins in
// tests/peers/components/files/; its digests are those files' own (a unit test keeps them in
// step).
std::string_view release_catalog_text();
std::string_view test_catalog_text();

// Reads a catalogue text and applies every rule in order; the catalogue or the Spanish message
// of the first rule that fails. No side effect.
std::expected<Catalog, std::string> validate_catalog(std::string_view text);
// The same for the built-in text.
std::expected<Catalog, std::string> validate_catalog();

// The built-in catalogue, checked by the first call in the process; every later call gives the
// stored outcome. The reference stays valid until the process ends. Safe from any thread.
const std::expected<Catalog, std::string>& component_catalog();

// 1 to 64 bytes of A-Z, a-z, 0-9, '-', '.', '_', not beginning with '.', ending (in any case)
// with ".dll".
bool is_valid_dll_name(std::string_view name);

// 2 to 4 dotted decimal parts of at most 65535 each; missing parts are 0.
std::optional<FileVersion> parse_file_version(std::string_view text);

inline constexpr std::uint64_t kMaxCatalogFileBytes = 134'217'728;

// Sum of the sizes of the component's files.
std::uint64_t download_bytes(const Component& component);

}  // namespace quenmar::launcher::components
