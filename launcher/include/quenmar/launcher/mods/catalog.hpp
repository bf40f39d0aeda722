// The built-in catalogue of optional mods: their texts, their relations and, per variant, the
// files each one places in the game folder with their sizes and digests.
//
// The catalogue is a JSON text compiled into the program, read and checked once per process on
// first use; the outcome (the catalogue, or the Spanish message that refused it) stays for the
// life of the process. Nothing replaces or extends it at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::launcher::mods {

struct ModFile {
  std::string path;  // a package path relative to the game folder
  std::uint64_t size = 0;
  std::string sha256;  // also the name of the file's object on the downloads server
  bool replaces = false;
};

struct ModVariant {
  std::string id;
  std::string name;
  bool recommended = false;
  std::vector<ModFile> files;  // in install order
};

struct ModEntry {
  std::string id;
  std::string name;
  std::string category;
  std::string description;
  std::vector<std::string> conflicts;
  std::vector<std::string> recommended_with;
  bool retired = false;
  std::vector<ModVariant> variants;
};

struct ModCatalog {
  std::uint32_t version = 0;
  std::vector<ModEntry> mods;  // catalogue order
};

// The compiled-in text: the real catalogue, or in the test build a small one whose objects the
// tests serve.
std::string_view builtin_mod_catalog_text();
// The two texts, embedded from mods/catalog/release.json and test.json, which
// scripts/dev/mod_catalog.py writes. The release program holds only the first; the test build
// and the unit tests hold both.
//
// The release catalogue has every entry, variant, text and relation of the real one, but the
// digests and most sizes of the mod files are not published with this source: every file
// carries the all-zero digest, which no file has, so a release build refuses every mod object
// as an integrity failure until the real digests are written in; each variant's total size is
// spread evenly over its files, and the file names the mod packages do not publish are named
// "marcador-NNN" in their folders. The test catalogue's objects are the files in
// tests/peers/mods/objetos/ that the tests serve through the stand-in community server; its
// digests are those files' own.
std::string_view release_mod_catalog_text();
std::string_view test_mod_catalog_text();

// Reads and checks a catalogue text; the catalogue or the diagnostic of the first failed check.
std::expected<ModCatalog, std::string> validate_mod_catalog(std::string_view text);

// The process-wide catalogue, validated from the built-in text on the first call.
const std::expected<ModCatalog, std::string>& mod_catalog();

// Lookups by exact id, in catalogue order; retired entries are found too.
const ModEntry* find_mod(const ModCatalog& catalog, std::string_view id);
const ModVariant* find_variant(const ModEntry& entry, std::string_view id);

}  // namespace quenmar::launcher::mods
