/*
 * Pins down how scan results are kept per game path: the exact JSON text, what the parser takes or
 * refuses, and when a stored digest may be used again. Entries recorded in a cache become text or
 * a saved file, and reading that back must give an equal cache. Lookups compare a file's present
 * metadata and the manifest version with what was recorded. Paths are normalised before they
 * become keys, which decides both the order of the text and which spellings mean the same file.
 */
#include "quenmar/security/scan_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Dereferences the result unchecked, so it is only for texts that are valid game paths; refused
// paths are tested through the parser instead.
GameRelativePath path(std::string_view text) { return *normalize_game_path(text); }

// As long as a SHA-256 in hexadecimal. The cache does not insist on that form, as other entries
// here store texts such as "h" and "old".
const std::string kDigest(64, 'a');

// Entries are recorded out of order and with capitals, yet the text lists them sorted by their
// lower-case path. A missing file identity is written as null, and the largest 64-bit one keeps
// all its digits.
TEST(ScanCacheFile, RoundTripWritesCompactSortedJson) {
  ScanCache cache;
  cache.record(path("samp.dll"), {4, 1700000000123, FileId{18446744073709551615ULL}}, 7, kDigest, 1700000001000);
  cache.record(path("Data/Default.dat"), {10, 0, std::nullopt}, 7, "not checked \"quoted\"", 5);
  cache.record(path("gta_sa.exe"), {1, 2, FileId{3}}, 7, "old", 1);
  // Recording the same path again replaces the entry, so only version 8 may show up in the text.
  cache.record(path("gta_sa.exe"), {14383616, 1120000000000, FileId{99}}, 8, kDigest, 6);

  EXPECT_EQ(cache.to_json(),
            R"({"entries":{)"
            R"("data/default.dat":{"metadata":{"size":10,"modifiedUnixMs":0,"fileId":null},"manifestVersion":7,)"
            R"("sha256":"not checked \"quoted\"","lastVerifiedUnixMs":5},)"
            R"("gta_sa.exe":{"metadata":{"size":14383616,"modifiedUnixMs":1120000000000,"fileId":99},)"
            R"("manifestVersion":8,"sha256":")" +
                kDigest +
                R"(","lastVerifiedUnixMs":6},)"
                R"("samp.dll":{"metadata":{"size":4,"modifiedUnixMs":1700000000123,"fileId":18446744073709551615},)"
                R"("manifestVersion":7,"sha256":")" +
                kDigest + R"(","lastVerifiedUnixMs":1700000001000}}})");

  testing::TempDir dir;
  auto file = dir / "data/scan-cache.json";
  // The folder "data" is not created beforehand, so saving has to create it.
  ASSERT_TRUE(save_scan_cache(cache, file).has_value());
  auto loaded = load_scan_cache(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(*loaded, cache);
  // Nothing but the cache file may remain, so a temporary file left by the save would fail here.
  EXPECT_EQ(dir.list("data"), std::vector<std::string>{"scan-cache.json"});

  // The reset writes an empty cache.
  ASSERT_TRUE(ScanCache{}.save(file).has_value());
  EXPECT_EQ(testing::read_file(file), R"({"entries":{}})");
}

TEST(ScanCacheFile, ALargeCacheWrittenInPartsIsTheSameText) {
  // Enough entries for the text to be made in several parts; every entry's text is told from
  // the others, so a part missing, doubled or out of place shows.
  ScanCache cache;
  std::string expected = R"({"entries":{)";
  constexpr int kEntries = 50'000;
  std::vector<std::string> names;
  // Starting at 100,000 gives every number six digits, so the sorted order equals the order of
  // counting. With plain numbers, f10 would sort before f9 and the expected text could not be
  // built in the same loop.
  for (int i = 0; i < kEntries; ++i) names.push_back("data/f" + std::to_string(100'000 + i) + ".dat");
  for (int i = 0; i < kEntries; ++i) {
    cache.record(path(names[i]), {static_cast<std::uint64_t>(i), 7, FileId{static_cast<unsigned>(i)}}, 3, kDigest, 9);
    if (i) expected += ',';
    expected += "\"" + names[i] + R"(":{"metadata":{"size":)" + std::to_string(i) + R"(,"modifiedUnixMs":7,"fileId":)" +
                std::to_string(i) + R"(},"manifestVersion":3,"sha256":")" + kDigest + R"(","lastVerifiedUnixMs":9})";
  }
  expected += "}}";
  // Without this the test could pass on a single piece and say nothing about joining them.
  EXPECT_GT(cache.text_pieces().size(), 1u);
  EXPECT_EQ(cache.to_json(), expected);
  testing::TempDir dir;
  auto file = dir / "scan-cache.json";
  ASSERT_TRUE(cache.save(file).has_value());
  EXPECT_EQ(testing::read_file(file), expected);
  // A save that cannot write takes none of the parts the helpers are making or waiting to make,
  // and still ends, with the error.
  EXPECT_FALSE(cache.save(file / "below-a-file.json").has_value());
  EXPECT_EQ(testing::read_file(file), expected);
}

TEST(ScanCacheFile, EscapesLongTextsAndWideIdentitiesAreWrittenWhole) {
  // Texts short and long (an entry of long texts is written another way than the others), with
  // every kind of escape (a backslash in a game path is a separator), and an identity beyond 64
  // bits.
  const std::string long_name = std::string(300, 'x') + "\"" + std::string(20, 'y');
  const std::string long_digest = std::string(250, 'd') + "\x1f";
  // 2^64 + 5 is 18446744073709551621; a writer that kept only the low 64 bits would print 5.
  const FileId wide = (FileId{1} << 64) + 5;
  ScanCache cache;
  cache.record(path("a\"b\x01\b\t\n\f\r.dat"), {1, 2, wide}, 3, "q\"\\\x7f", 4);
  cache.record(path(long_name), {5, 6, std::nullopt}, 7, long_digest, 8);
  // The middle piece is an ordinary string literal because a raw one could not express the byte
  // 0x7f.
  const std::string expected =
      R"({"entries":{)"
      R"("a\"b\u0001\b\t\n\f\r.dat":{"metadata":{"size":1,"modifiedUnixMs":2,"fileId":18446744073709551621},)"
      "\"manifestVersion\":3,\"sha256\":\"q\\\"\\\\\x7f\",\"lastVerifiedUnixMs\":4},\"" +
      std::string(300, 'x') + R"(\")" + std::string(20, 'y') +
      R"(":{"metadata":{"size":5,"modifiedUnixMs":6,"fileId":null},"manifestVersion":7,"sha256":")" +
      std::string(250, 'd') + R"(\u001f","lastVerifiedUnixMs":8}}})";
  EXPECT_EQ(cache.to_json(), expected);
  // Reading the text back proves that the escapes and the wide identity also survive the parser.
  auto parsed = ScanCache::parse(expected);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(*parsed, cache);
}

// Only a file that does not exist counts as an empty cache. A folder in its place is an Io error
// and bad content a data error, so a real problem is not mistaken for a first run.
TEST(ScanCacheFile, MissingFileIsAnEmptyCacheUnreadableOneAnError) {
  testing::TempDir dir;
  auto missing = ScanCache::load(dir / "scan-cache.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  auto folder = ScanCache::load(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), SecurityError::Kind::Io);

  // The entry itself is well formed, so only its path, which climbs out of the game folder, can be
  // refused. Column 13 is the opening quote of that key.
  const std::string broken = R"({"entries":{"../gta_sa.exe":[[1,2,null],3,"x",4]}})";
  auto file = dir.write("scan-cache.json", broken);
  auto refused = ScanCache::load(file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "security data is invalid: scan cache: path is not a safe game-relative path: ../gta_sa.exe"
            " at line 1 column 13");
  // Refusing a file must leave it as it was, neither emptied nor rewritten.
  EXPECT_EQ(testing::read_file(file), broken);

  auto unwritable = ScanCache{}.save(file / "below-a-file.json");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind(), SecurityError::Kind::Io);
}

// A record may be an object or an array of its fields in order, and objects may have their fields
// in any order, with unknown ones ignored. A missing fileId reads as null.
TEST(ScanCacheFile, AcceptedForms) {
  const std::string entry = R"({"metadata":{"size":1,"modifiedUnixMs":2,"fileId":3},"manifestVersion":4,)"
                            R"("sha256":"h","lastVerifiedUnixMs":5})";
  struct Case {
    std::string json;
    std::vector<std::pair<std::string, std::optional<FileId>>> entries;
  };
  // "A.DLL" and "a.dll" are different JSON keys but one path, so they are no duplicate and the
  // later entry wins. The last identity is 2^128 - 1, the largest that fits, which equals
  // ~FileId{0}.
  const Case cases[] = {
      {R"({"entries":{}})", {}},
      {" \n{\"entries\":{},\"other\":[1,{\"deep\":[null,true]}]}\r\n\t", {}},
      {R"([{}])", {}},
      {R"({"entries":{"GTA_SA.EXE":)" + entry + "}}", {{"gta_sa.exe", FileId{3}}}},
      {R"({"entries":{"Models\\GTA3.IMG":[[1,2,null],4,"h",5]}})", {{"models/gta3.img", std::nullopt}}},
      {R"({"entries":{"a.dll":{"lastVerifiedUnixMs":5,"sha256":"h","manifestVersion":4,"x":0,)"
       R"("metadata":{"modifiedUnixMs":2,"size":1}}}})",
       {{"a.dll", std::nullopt}}},
      {R"({"entries":{"A.DLL":[[1,2,1],4,"h",5],"a.dll":[[1,2,2],4,"h",5]}})", {{"a.dll", FileId{2}}}},
      {R"({"entries":{"a.dll":[[1,2,340282366920938463463374607431768211455],4,"h",5]}})", {{"a.dll", ~FileId{0}}}},
  };
  for (const auto& c : cases) {
    auto cache = ScanCache::parse(c.json);
    ASSERT_TRUE(cache.has_value()) << c.json << "\n" << cache.error().to_string();
    std::vector<std::pair<std::string, std::optional<FileId>>> got;
    for (const auto& [key, value] : cache->entries()) got.emplace_back(key.text(), value.metadata.file_id);
    EXPECT_TRUE(got == c.entries) << c.json;
  }
  // The loop compares only paths and identities, so one entry is checked here in all its fields.
  auto full = ScanCache::parse(R"({"entries":{"x.asi":)" + entry + "}}");
  EXPECT_EQ(full->entries().at(path("x.asi")), (CacheEntry{{1, 2, FileId{3}}, 4, "h", 5}));
}

// Every refusal must carry the common prefix and name its reason; where a position is given, it is
// the place of the offending token.
TEST(ScanCacheFile, RefusedForms) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The number cases lie just past the limits: 18446744073709551616 is 2^64 and the long identity
  // is 2^128. In the second case, column 15 is where the repeated key starts. For "b:c":5 the bad
  // path is reported before the wrong type of its value, and before the faulty entry after it.
  const Case cases[] = {
      {"{}", "missing field `entries` at line 1 column 2"},
      {R"({"entries":{},"entries":{}})", "duplicate field `entries` at line 1 column 15"},
      {"{\n  \"entries\": 5\n}", "invalid type: integer `5`, expected a map at line 2 column 14"},
      {R"("x")", "invalid type: string \"x\", expected struct ScanCache"},
      {R"([])", "invalid length 0, expected struct ScanCache with 1 element"},
      {R"({"entries":{"a.dll":"x"}})", "invalid type: string \"x\", expected struct CacheEntry"},
      {R"({"entries":{"a.dll":[[1,2,3],4,"h"]}})", "invalid length 3, expected struct CacheEntry with 4 elements"},
      {R"({"entries":{"a.dll":[[1,2],4,"h",5]}})", "invalid length 2, expected struct CacheMetadata with 3 elements"},
      {R"({"entries":{"a.dll":[7,4,"h",5]}})", "expected struct CacheMetadata"},
      {R"({"entries":{"a.dll":{"metadata":[1,2,3],"manifestVersion":4,"sha256":"h"}}})",
       "missing field `lastVerifiedUnixMs`"},
      {R"({"entries":{"a.dll":[{"size":1,"size":1,"modifiedUnixMs":2},4,"h",5]}})", "duplicate field `size`"},
      {R"({"entries":{"a.dll":[[-1,2,3],4,"h",5]}})", "invalid value: integer `-1`, expected u64"},
      {R"({"entries":{"a.dll":[[1.0,2,3],4,"h",5]}})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"entries":{"a.dll":[[18446744073709551616,2,3],4,"h",5]}})", "expected u64"},
      {R"({"entries":{"a.dll":[[1,2,340282366920938463463374607431768211456],4,"h",5]}})", "expected u128"},
      {R"({"entries":{"a.dll":[[1,2,3],4,5,5]}})", "invalid type: integer `5`, expected a string"},
      {R"({"entries":{"a:b":[[1,2,3],4,"h",5]}})", "path is not a safe game-relative path: a:b"},
      {R"({"entries":{}} x)", "trailing characters"},
      {R"({"entries":{})", "EOF while parsing an object"},
      {"\xef\xbb\xbf{\"entries\":{}}", "expected value"},
      {"{\"entries\":{\"a\xff\":[[1,2,3],4,\"h\",5]}}", "invalid unicode code point"},
      {R"({"entries":{"\udc00":[[1,2,3],4,"h",5]}})", "surrogate"},
      {R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"entries":{}})", "recursion limit"},
      // The entries are read as they come, yet the text is judged as if read whole: first as
      // JSON, then as a cache, then entry by entry.
      {R"({"entries":{"a:b":[[1,2,3],4,"h",5]}} x)", "trailing characters"},
      {R"({"entries":{"a:b":[[1,2,3],4,"h",5]},"entries":{}})", "duplicate field `entries`"},
      {R"([{"a:b":[[1,2,3],4,"h",5]},1])", "invalid length 2, expected struct ScanCache with 1 element"},
      {R"({"entries":{"a.dll":[[1,2,3],4,"h",5],"b:c":5,"d.dll":7}})", "path is not a safe game-relative path: b:c"},
      {[] {
         std::string many = R"({"entries":{)";
         // Twenty different keys come before the repeated f3.dll, so the duplicate has to be found
         // among all earlier keys and not just the previous one.
         for (int i = 0; i < 20; ++i) many += "\"f" + std::to_string(i) + R"(.dll":[[1,2,3],4,"h",5],)";
         return many + R"("f3.dll":[[1,2,3],4,"h",5]}})";
       }(),
       "duplicate field `f3.dll`"},
  };
  for (const auto& c : cases) {
    auto cache = ScanCache::parse(c.json);
    ASSERT_FALSE(cache.has_value()) << c.json;
    EXPECT_THAT(cache.error().to_string(), StartsWith("security data is invalid: scan cache: ")) << c.json;
    // Searches for a part of the text, because many cases leave out the position at its end.
    EXPECT_THAT(cache.error().to_string(), HasSubstr(c.message)) << c.json.substr(0, 80);
  }
}

// A digest is reused only if size, time, identity and manifest version all match and no rehash is
// asked for. Each failing case departs from the hit in one respect, so it shows that this
// condition alone forces a miss.
TEST(ScanCacheLookup, HitsOnlyWhenNothingChanged) {
  const CacheMetadata stored{1000, 1700000000000, FileId{42}};
  ScanCache cache;
  cache.record(path("gta3.img"), stored, 5, kDigest, 1);
  // Size, time and version match the lookup below, so only the unknown identity can prevent the
  // hit. Without an identity, a replaced file of equal size and time could not be noticed.
  cache.record(path("no-id.img"), {1000, 1700000000000, std::nullopt}, 5, kDigest, 1);

  struct Case {
    const char* name;
    const char* path;
    CacheMetadata current;
    std::uint64_t version;
    // When true, even an entry that matches in everything must be passed over so that the file is
    // hashed again.
    bool rehash;
    bool hit;
  };
  const Case cases[] = {
      {"unchanged", "gta3.img", stored, 5, false, true},
      {"listed for rehashing", "gta3.img", stored, 5, true, false},
      {"identity unknown now", "gta3.img", {1000, 1700000000000, std::nullopt}, 5, false, false},
      {"no entry", "other.img", stored, 5, false, false},
      {"size", "gta3.img", {1001, 1700000000000, FileId{42}}, 5, false, false},
      {"time", "gta3.img", {1000, 1700000000001, FileId{42}}, 5, false, false},
      {"identity", "gta3.img", {1000, 1700000000000, FileId{43}}, 5, false, false},
      {"manifest version", "gta3.img", stored, 6, false, false},
      {"stored without identity", "no-id.img", stored, 5, false, false},
  };
  for (const auto& c : cases) {
    auto found = cache.lookup(path(c.path), c.current, c.version, c.rehash);
    EXPECT_EQ(found.has_value(), c.hit) << c.name;
    // A miss holds no digest, so it is compared only where a hit is expected.
    if (c.hit) {
      EXPECT_EQ(*found, kDigest);
    }
  }
}

}  // namespace
}  // namespace quenmar::security
