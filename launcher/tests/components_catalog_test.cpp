/*
 * Feeds catalogue texts to validate_catalog(), which yields either the parsed components or a
 * Spanish error message. The rule tests start from one small sound document, change it as a JSON
 * value and turn it back into text, so that a change passes through both the reader and the rules
 * behind it. Refusals and accepted edge values sit in two separate tables and are best read side
 * by side, since together they mark where a limit lies. Other tests pin the contents of the
 * built-in catalogues and the parsing of file versions and DLL names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/components/catalog.hpp"
#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher::components {
namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& j) { return j.dump(2); }

// One sound component; the cases below break one thing at a time.
ordered_json component(const std::string& id = "vc2010-x86") {
  // A braced list becomes a JSON object when each element is a pair that starts with a string, and
  // an array otherwise; the extra braces around the file entry make it an array of one object. The
  // id is also part of the file path and of run, so components with different ids do not collide
  // on paths, and run matches the listed path letter for letter.
  return {{"id", id},
          {"name", "Visual C++ 2010"},
          {"required", true},
          {"description", "Lo necesita el cliente de Quenmar."},
          {"detect", {{"kind", "systemFiles"}, {"files", {"msvcr100.dll"}}, {"minVersion", "10.0"}}},
          {"files", {{{"path", "vcredist/" + id + ".exe"}, {"size", 10}, {"sha256", std::string(64, 'a')}}}},
          {"install", {{"run", "vcredist/" + id + ".exe"}, {"args", {"/passive"}}}}};
}

ordered_json catalog_of(std::vector<ordered_json> components) { return {{"version", 1}, {"components", components}}; }

TEST(ComponentCatalogTest, ReleaseCatalogueHoldsTheSevenComponentsInOrder) {
  auto catalog = validate_catalog(release_catalog_text());
  ASSERT_TRUE(catalog) << catalog.error();
  std::vector<std::string> ids;
  for (const auto& c : catalog->components) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"vc2005-x86", "vc2008-x86", "vc2010-x86", "vc2012-x86", "vc2013-x86",
                                           "vc14-x86", "directx9"}));
  const Component& dx = catalog->components.back();
  EXPECT_EQ(dx.files.size(), 30u);
  // Exact totals, so a change to the file sizes in the release text has to be repeated here.
  EXPECT_EQ(download_bytes(dx), 30'176'956u);
  // std::get throws if the detection is of another kind, so these lines also pin which kind
  // directx9 uses. With no minimum version, its 25 files only have to be present.
  EXPECT_EQ(std::get<SystemFiles>(dx.detect).files.size(), 25u);
  EXPECT_FALSE(std::get<SystemFiles>(dx.detect).min_version);
  EXPECT_EQ(dx.install.run, "directx9/DXSETUP.exe");
  EXPECT_EQ(download_bytes(*catalog->find("vc14-x86")), 6'941'536u);
  EXPECT_EQ(std::get<SideBySide>(catalog->find("vc2005-x86")->detect).min_version, "8.0.50727.6195");
}

// The test build's catalogue names stand-in installers by their own size and digest.
TEST(ComponentCatalogTest, TestCatalogueMatchesTheStandInInstallers) {
  auto catalog = validate_catalog(test_catalog_text());
  ASSERT_TRUE(catalog) << catalog.error();
  for (const auto& c : catalog->components) {
    for (const auto& f : c.files) {
      // Binary mode keeps the bytes as they are for the digest. A file that cannot be opened reads
      // as empty and shows up as a size mismatch, because the catalogue refuses a size of 0.
      std::ifstream in(std::string(QUENMAR_SOURCE_DIR) + "/tests/peers/components/files/" + f.path, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(bytes.size(), f.size) << f.path;
      EXPECT_EQ(security::sha256_hex(bytes), f.sha256) << f.path;
    }
  }
}

TEST(ComponentCatalogTest, TheHolderKeepsTheBuiltInOutcome) {
  const auto& first = component_catalog();
  ASSERT_TRUE(first) << first.error();
  // Both the result and the catalogue inside it keep their addresses between calls, so callers can
  // hold references to them.
  EXPECT_EQ(&first, &component_catalog());
  EXPECT_EQ(&*first, &*component_catalog());
}

TEST(ComponentCatalogTest, RefusalsGiveTheMessageOfTheFirstBrokenRule) {
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> change;
    std::string message;  // a prefix for the reader's own errors
  };
  // A case must break just the rule it names, or an earlier check answers with its own message.
  // Wrong types, unknown keys and missing fields fail in the reader, under the prefix "catálogo
  // ilegible: "; values that are well formed but out of bounds fail later, in a rule with a
  // message of its own.
  const std::vector<Case> cases{
      {"version 2", [](ordered_json& c) { c["version"] = 2; }, "versión o tamaño de catálogo no soportado"},
      {"no components", [](ordered_json& c) { c["components"] = ordered_json::array(); },
       "versión o tamaño de catálogo no soportado"},
      {"33 components",
       [](ordered_json& c) {
         c["components"] = ordered_json::array();
         // The ids c0 to c32 are valid and distinct, which leaves the count of 33 as the only
         // fault.
         for (int i = 0; i < 33; ++i) c["components"].push_back(component("c" + std::to_string(i)));
       },
       "versión o tamaño de catálogo no soportado"},
      {"version 1.0", [](ordered_json& c) { c["version"] = 1.0; }, "catálogo ilegible: "},
      {"version -1", [](ordered_json& c) { c["version"] = -1; }, "catálogo ilegible: "},
      {"extra key in a file", [](ordered_json& c) { c["components"][0]["files"][0]["extra"] = 1; },
       "catálogo ilegible: "},
      {"extra key in install", [](ordered_json& c) { c["components"][0]["install"]["extra"] = 1; },
       "catálogo ilegible: "},
      {"extra key in detect", [](ordered_json& c) { c["components"][0]["detect"]["extra"] = 1; },
       "catálogo ilegible: "},
      {"detect without kind", [](ordered_json& c) { c["components"][0]["detect"].erase("kind"); },
       "catálogo ilegible: "},
      {"unknown kind", [](ordered_json& c) { c["components"][0]["detect"]["kind"] = "registry"; },
       "catálogo ilegible: "},
      {"side-by-side without minVersion",
       [](ordered_json& c) {
         // A null minVersion is accepted for systemFiles but not for sideBySide, and it is the
         // reader that refuses it here.
         c["components"][0]["detect"] = {
             {"kind", "sideBySide"}, {"assembly", "a"}, {"dll", "a.dll"}, {"minVersion", nullptr}};
       },
       "catálogo ilegible: "},
      {"repeated id", [](ordered_json& c) { c["components"].push_back(component()); },
       "id de componente inválido o repetido: vc2010-x86"},
      {"upper-case id", [](ordered_json& c) { c["components"][0]["id"] = "VC2010"; },
       "id de componente inválido o repetido: VC2010"},
      {"33-byte id", [](ordered_json& c) { c["components"][0]["id"] = std::string(33, 'a'); },
       "id de componente inválido o repetido: " + std::string(33, 'a')},
      {"65-character name", [](ordered_json& c) { c["components"][0]["name"] = std::string(65, 'n'); },
       "vc2010-x86: nombre o descripción inválidos"},
      {"161-character description", [](ordered_json& c) { c["components"][0]["description"] = std::string(161, 'd'); },
       "vc2010-x86: nombre o descripción inválidos"},
      {"upper-case assembly",
       [](ordered_json& c) {
         c["components"][0]["detect"] = {
             {"kind", "sideBySide"}, {"assembly", "Microsoft.vc80"}, {"dll", "a.dll"}, {"minVersion", "8.0"}};
       },
       "vc2010-x86: detección side-by-side inválida"},
      {"dll not a dll",
       [](ordered_json& c) {
         c["components"][0]["detect"] = {
             {"kind", "sideBySide"}, {"assembly", "a"}, {"dll", "msvcr80.exe"}, {"minVersion", "8.0"}};
       },
       "vc2010-x86: detección side-by-side inválida"},
      {"no detection files", [](ordered_json& c) { c["components"][0]["detect"]["files"] = ordered_json::array(); },
       "vc2010-x86: detección por archivos inválida"},
      {"bad minVersion", [](ordered_json& c) { c["components"][0]["detect"]["minVersion"] = "10"; },
       "vc2010-x86: detección por archivos inválida"},
      {"no files", [](ordered_json& c) { c["components"][0]["files"] = ordered_json::array(); },
       "vc2010-x86: lista de archivos inválida"},
      {"three segments", [](ordered_json& c) { c["components"][0]["files"][0]["path"] = "a/b/c.exe"; },
       "vc2010-x86: ruta inválida o repetida: a/b/c.exe"},
      {"dot segment", [](ordered_json& c) { c["components"][0]["files"][0]["path"] = "../x.exe"; },
       "vc2010-x86: ruta inválida o repetida: ../x.exe"},
      {"backslash", [](ordered_json& c) { c["components"][0]["files"][0]["path"] = "dir\\x.exe"; },
       "vc2010-x86: ruta inválida o repetida: dir\\x.exe"},
      {"path repeated in another case",
       [](ordered_json& c) {
         // The new id gets past the check for repeated ids, and run is changed together with the
         // path so that it still matches. What is left is a path that differs from the first
         // component's only in case, and that counts as a repeat even across components.
         ordered_json other = component("other");
         other["files"][0]["path"] = "VCREDIST/VC2010-X86.EXE";
         other["install"]["run"] = "VCREDIST/VC2010-X86.EXE";
         c["components"].push_back(other);
       },
       "other: ruta inválida o repetida: VCREDIST/VC2010-X86.EXE"},
      {"size 0", [](ordered_json& c) { c["components"][0]["files"][0]["size"] = 0; },
       "vc2010-x86: huella o tamaño inválidos en vcredist/vc2010-x86.exe"},
      {"size above 128 MiB", [](ordered_json& c) { c["components"][0]["files"][0]["size"] = 134'217'729; },
       "vc2010-x86: huella o tamaño inválidos en vcredist/vc2010-x86.exe"},
      {"upper-case digest", [](ordered_json& c) { c["components"][0]["files"][0]["sha256"] = std::string(64, 'A'); },
       "vc2010-x86: huella o tamaño inválidos en vcredist/vc2010-x86.exe"},
      {"run in another case", [](ordered_json& c) { c["components"][0]["install"]["run"] = "vcredist/VC2010-x86.exe"; },
       "vc2010-x86: el instalador no está entre sus archivos"},
      {"run not an exe",
       [](ordered_json& c) {
         // Path and run change together, so the installer is among the files and its ending is the
         // only thing left to refuse. The message is the same as for a run that is not listed.
         c["components"][0]["files"][0]["path"] = "setup.msi";
         c["components"][0]["install"]["run"] = "setup.msi";
       },
       "vc2010-x86: el instalador no está entre sus archivos"},
      {"nine args",
       [](ordered_json& c) { c["components"][0]["install"]["args"] = ordered_json(std::vector<std::string>(9, "/q")); },
       "vc2010-x86: argumentos de instalación inválidos"},
      {"empty arg", [](ordered_json& c) { c["components"][0]["install"]["args"] = {""}; },
       "vc2010-x86: argumentos de instalación inválidos"},
      {"arg with a blank", [](ordered_json& c) { c["components"][0]["install"]["args"] = {"/a b"}; },
       "vc2010-x86: argumentos de instalación inválidos"},
      {"arg with a dot", [](ordered_json& c) { c["components"][0]["install"]["args"] = {"/log:a.txt"}; },
       "vc2010-x86: argumentos de instalación inválidos"},
  };
  for (const Case& c : cases) {
    ordered_json text = catalog_of({component()});
    c.change(text);
    auto result = validate_catalog(dump(text));
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.what << ": " << result.error();
    // A message that ends in a colon and a blank is only a prefix; the reader has to add its own
    // detail after it, so the full error must be longer.
    if (c.message.ends_with(": ")) {
      EXPECT_GT(result.error().size(), c.message.size()) << c.what;
    }
  }
}

// Some of these sit directly beside values refused above: 160 characters against 161, and
// 134'217'728 bytes against 134'217'729.
TEST(ComponentCatalogTest, EdgesThatPass) {
  const std::vector<std::pair<const char*, std::function<void(ordered_json&)>>> cases{
      {"64 accented letters",
       [](ordered_json& c) {
         std::string name;
         // Two bytes in UTF-8, so the name is 128 bytes long and passes only because the limit of
         // 64 counts characters.
         for (int i = 0; i < 64; ++i) name += "\xC3\xA9";
         c["components"][0]["name"] = name;
       }},
      {"160-character description", [](ordered_json& c) { c["components"][0]["description"] = std::string(160, 'd'); }},
      {"empty description", [](ordered_json& c) { c["components"][0]["description"] = ""; }},
      {"long assembly",
       [](ordered_json& c) {
         c["components"][0]["detect"] = {{"kind", "sideBySide"},
                                         {"assembly", std::string(200, 'a')},
                                         {"dll", "msvcr80.DLL"},
                                         {"minVersion", "8.0"}};
       }},
      {"systemFiles without minVersion", [](ordered_json& c) { c["components"][0]["detect"].erase("minVersion"); }},
      {"systemFiles with null minVersion",
       [](ordered_json& c) { c["components"][0]["detect"]["minVersion"] = nullptr; }},
      {"128 MiB", [](ordered_json& c) { c["components"][0]["files"][0]["size"] = 134'217'728; }},
      {"double dot inside a name",
       [](ordered_json& c) {
         // Two dots are refused as a whole path segment, as in ../x.exe, but allowed within a
         // name. The entry is added as a second file so that run still finds its own.
         c["components"][0]["files"].push_back(
             {{"path", "dir/x..y.cab"}, {"size", 1}, {"sha256", std::string(64, '0')}});
       }},
      {"upper-case run",
       [](ordered_json& c) {
         // The .exe ending may be in capitals, yet run must still repeat the path exactly; a run
         // that differs only in case is refused above.
         c["components"][0]["files"][0]["path"] = "tool/SETUP.EXE";
         c["components"][0]["install"]["run"] = "tool/SETUP.EXE";
       }},
      {"no args", [](ordered_json& c) { c["components"][0]["install"]["args"] = ordered_json::array(); }},
  };
  for (const auto& [what, change] : cases) {
    ordered_json text = catalog_of({component()});
    change(text);
    auto result = validate_catalog(dump(text));
    EXPECT_TRUE(result) << what << ": " << (result ? "" : result.error());
  }
}

TEST(ComponentCatalogTest, RepeatedKeysAndTrailingTextAreUnreadable) {
  const std::string sound = dump(catalog_of({component()}));
  // Written as raw text, because a JSON object value cannot hold the same key twice. The first
  // text also has no components, yet the repeated key is what gets reported: the reader runs
  // before the rule on the number of components.
  for (
      const std::string& text :
      {std::string(R"({"version": 1, "version": 1, "components": []})"), sound + " x",
       std::string(
           R"({"version":1,"components":[{"id":"a","name":"A","required":false,"description":"","detect":{"kind":"systemFiles","kind":"systemFiles","files":["a.dll"]},"files":[{"path":"a.exe","size":1,"sha256":")") +
           std::string(64, '0') + R"("}],"install":{"run":"a.exe","args":[]}}]})"}) {
    auto result = validate_catalog(text);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("catálogo ilegible: ")) << result.error();
  }
  EXPECT_TRUE(validate_catalog(sound + " \t\r\n"));
}

TEST(ComponentCatalogTest, FileVersionsAndDllNames) {
  // Two to four parts are accepted, and the ones left out become zero. A part has 16 bits, so
  // 65535 passes and 65536 does not.
  EXPECT_EQ(parse_file_version("1.2"), (FileVersion{1, 2, 0, 0}));
  EXPECT_EQ(parse_file_version("65535.0"), (FileVersion{65535, 0, 0, 0}));
  EXPECT_EQ(parse_file_version("10.0.40219.325"), (FileVersion{10, 0, 40219, 325}));
  for (const char* refused : {"", "1", "1.2.3.4.5", "1..2", "+1.2", "65536.0", "1.2.", ".1.2", "1. 2", "1.a"}) {
    EXPECT_FALSE(parse_file_version(refused)) << refused;
  }
  for (const char* ok : {"MSVCR80.DLL", "a.dll", "D3DCompiler_43.dll"}) EXPECT_TRUE(is_valid_dll_name(ok)) << ok;
  for (const char* bad : {".dll", "x.dll.bak", "sub/x.dll", "", "a b.dll"}) EXPECT_FALSE(is_valid_dll_name(bad)) << bad;
}

}  // namespace
}  // namespace quenmar::launcher::components
