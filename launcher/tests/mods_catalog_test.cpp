#include "quenmar/launcher/mods/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher::mods {
namespace {

const std::string kDigest(64, 'a');

std::string file_json(std::string_view path, std::string_view size = "10", std::string_view digest = kDigest) {
  return std::string(R"({"path": ")") + std::string(path) + R"(", "size": )" + std::string(size) + R"(, "sha256": ")" +
         std::string(digest) + R"(", "replaces": false})";
}

std::string variant_json(std::string_view id, std::string files) {
  return std::string(R"({"id": ")") + std::string(id) + R"(", "name": "", "recommended": false, "files": [)" + files +
         "]}";
}

std::string entry_json(std::string_view id, std::string_view extra = "", std::string variants = "") {
  if (variants.empty()) variants = variant_json("unica", file_json("a.asi"));
  return std::string(R"({"id": ")") + std::string(id) +
         R"(", "name": "Mod", "category": "Efectos", "description": "", "conflicts": [])" + std::string(extra) +
         R"(, "variants": [)" + variants + "]}";
}

std::string catalog_json(std::string entries, std::string_view version = "1") {
  return std::string(R"({"version": )") + std::string(version) + R"(, "mods": [)" + entries + "]}";
}

std::string validation_fault(const std::string& text) {
  auto outcome = validate_mod_catalog(text);
  return outcome ? std::string() : outcome.error();
}

TEST(ModCatalog, BuiltInTextsPass) {
  auto release = validate_mod_catalog(release_mod_catalog_text());
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->mods.size(), 22u);
  std::size_t variants = 0, files = 0;
  for (const ModEntry& entry : release->mods) {
    variants += entry.variants.size();
    for (const ModVariant& variant : entry.variants) files += variant.files.size();
  }
  EXPECT_EQ(variants, 27u);
  EXPECT_EQ(files, 929u);
  const ModEntry* skybox = find_mod(*release, "skybox");
  ASSERT_NE(skybox, nullptr);
  EXPECT_TRUE(skybox->retired);
  const ModEntry* enb = find_mod(*release, "enb");
  ASSERT_NE(enb, nullptr);
  EXPECT_EQ(enb->recommended_with, std::vector<std::string>{"project2dfx"});
  EXPECT_NE(find_variant(*enb, "media"), nullptr);
  EXPECT_EQ(find_variant(*enb, "Media"), nullptr);

  ASSERT_TRUE(validate_mod_catalog(test_mod_catalog_text()));
  ASSERT_TRUE(mod_catalog());
  EXPECT_EQ(&mod_catalog(), &mod_catalog());
}

// The test catalogue's digests are those of the objects the stand-in server serves.
TEST(ModCatalog, TestCatalogueDigestsMatchTheServedObjects) {
  auto catalog = validate_mod_catalog(test_mod_catalog_text());
  ASSERT_TRUE(catalog);
  for (const ModEntry& entry : catalog->mods) {
    for (const ModVariant& variant : entry.variants) {
      for (const ModFile& file : variant.files) {
        std::ifstream in(std::string(QUENMAR_SOURCE_DIR) + "/tests/peers/mods/objetos/" + file.sha256,
                         std::ios::binary);
        ASSERT_TRUE(in) << file.path;
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(security::sha256_hex(bytes.str()), file.sha256) << file.path;
        EXPECT_EQ(bytes.str().size(), file.size) << file.path;
      }
    }
  }
}

TEST(ModCatalog, ChecksInOrderWithTheirDiagnostics) {
  const std::string two_alta =
      variant_json("alta", file_json("a.asi")) + "," + variant_json("alta", file_json("b.asi"));
  struct Case {
    std::string text;
    std::string fault;  // empty: valid; a prefix otherwise
  };
  const Case cases[] = {
      {catalog_json(""), ""},
      {catalog_json(entry_json("a")), ""},
      {catalog_json(entry_json("a", R"(, "autor": "x")")), "catálogo de mods ilegible: "},
      {R"({"version": 1, "mods": [{"id": "a", "name": "Mod", "category": "E", "description": "", "variants": []}]})",
       "catálogo de mods ilegible: "},
      {catalog_json("", "-1"), "catálogo de mods ilegible: "},
      {catalog_json("", "4294967296"), "catálogo de mods ilegible: "},
      {catalog_json("") + " x", "catálogo de mods ilegible: "},
      {catalog_json("", "2"), "versión o tamaño de catálogo de mods no soportado"},
      {R"({"version": 1, "mods": [{"id": "a", "name": "", "category": "E", "description": "", "conflicts": [], "variants": []},)" +
           entry_json("a") + "]}",
       "hay ids de mod repetidos"},
      {catalog_json(entry_json("Mal")), "mod inválido: Mal"},
      {catalog_json(entry_json("mal_id")), "mod inválido: mal_id"},
      {catalog_json(entry_json(std::string(33, 'a'))), "mod inválido: "},
      {catalog_json(
           entry_json("a", "").replace(entry_json("a").find("\"conflicts\": []"), 15, R"("conflicts": ["a"])")),
       "a: conflicto con un mod desconocido o retirado"},
      {catalog_json(entry_json("a").replace(entry_json("a").find("\"conflicts\": []"), 15, R"("conflicts": ["b"])") +
                    "," + entry_json("b", R"(, "retired": true)")),
       "a: conflicto con un mod desconocido o retirado"},
      {catalog_json(entry_json("a").replace(entry_json("a").find("\"conflicts\": []"), 15,
                                            R"("conflicts": ["b"], "recommendedWith": ["b"])") +
                    "," + entry_json("b")),
       "a: recomendado con un mod desconocido, retirado o incompatible"},
      {catalog_json(entry_json("a", R"(, "retired": true, "recommendedWith": ["b"])") + "," + entry_json("b")), ""},
      {catalog_json(entry_json("a", "", " ").replace(entry_json("a", "", " ").find("[ ]"), 3, "[]")),
       "a: versiones inválidas"},
      {catalog_json(entry_json("a", "", two_alta)), "a: versión inválida alta"},
      {catalog_json(entry_json("a", "", variant_json("v", ""))), "a: versión inválida v"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("A.asi") + "," + file_json("a.ASI")))),
       "a: ruta inválida o repetida a.ASI"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("../x.asi")))),
       "a: ruta inválida o repetida ../x.asi"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("/x.asi")))), "a: ruta inválida o repetida /x.asi"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("con.txt")))),
       "a: ruta inválida o repetida con.txt"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("x.asi", "0")))),
       "a: huella o tamaño inválidos en x.asi"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("x.asi", "67108865")))),
       "a: huella o tamaño inválidos en x.asi"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("x.asi", "67108864")))), ""},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("x.asi", "1", std::string(63, 'a'))))),
       "a: huella o tamaño inválidos en x.asi"},
      {catalog_json(entry_json("a", "", variant_json("v", file_json("x.asi", "1", "A" + std::string(63, 'a'))))),
       "a: huella o tamaño inválidos en x.asi"},
  };
  for (const Case& c : cases) {
    const std::string fault = validation_fault(c.text);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "") << c.text;
    } else {
      EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << c.text;
      EXPECT_FALSE(fault.empty()) << c.text;
    }
  }
}

TEST(ModCatalog, EntryLimits) {
  std::string entries;
  for (int i = 0; i < 256; ++i) entries += (i ? "," : "") + entry_json("m" + std::to_string(i));
  EXPECT_EQ(validation_fault(catalog_json(entries)), "");
  EXPECT_EQ(validation_fault(catalog_json(entries + "," + entry_json("extra"))),
            "versión o tamaño de catálogo de mods no soportado");
  std::string name64, name65;
  for (int i = 0; i < 64; ++i) name64 += "é";
  name65 = name64 + "e";
  auto named = [](const std::string& name) {
    std::string entry = entry_json("a");
    entry.replace(entry.find("\"Mod\""), 5, "\"" + name + "\"");
    return catalog_json(entry);
  };
  EXPECT_EQ(validation_fault(named(name64)), "");
  EXPECT_EQ(validation_fault(named(name65)), "mod inválido: a");
}

}  // namespace
}  // namespace quenmar::launcher::mods
