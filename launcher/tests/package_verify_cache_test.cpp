// The per-folder verification cache: its compact file, what loads as empty, and 128-bit times.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/launcher/game_package/verify_cache.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::game_package {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

const std::string kDigest(64, 'a');

TEST(VerifyCacheTest, FirstSaveCreatesTheFolderAndWritesCompactJsonInKeyOrder) {
  TempDir dir;
  const PackagePaths paths{dir.path() / "paquete-juego.json", dir.path() / "mods-instalados.json",
                           dir.path() / "local" / "verificacion", dir.path() / "local" / "cuarentena"};
  const fs::path file = verify_cache_path(paths, "C:\\Games\\GTA");
  EXPECT_EQ(load_verify_cache(file), VerifyCache{});

  VerifyCache cache;
  cache.entries["samp.dll"] = {2000, 1'765'000'000'123'456'789ULL, kDigest, 1'765'000'100};
  cache.entries["models/gta3.img"] = {4'294'967'296ULL, 0, std::string(64, 'b'), 0};
  ASSERT_TRUE(save_verify_cache(cache, file));
  EXPECT_EQ(read_file(file),
            "{\"entries\":{\"models/gta3.img\":{\"size\":4294967296,\"modifiedNs\":0,\"sha256\":\"" +
                std::string(64, 'b') +
                "\",\"verifiedAt\":0},\"samp.dll\":{\"size\":2000,\"modifiedNs\":1765000000123456789,\"sha256\":\"" +
                kDigest + "\",\"verifiedAt\":1765000100}}}");
  EXPECT_EQ(load_verify_cache(file), cache);

  ASSERT_TRUE(save_verify_cache(VerifyCache{}, file));
  EXPECT_EQ(read_file(file), "{\"entries\":{}}");
}

TEST(VerifyCacheTest, ModificationTimesBeyondSixtyFourBitsRoundTrip) {
  TempDir dir;
  const fs::path file = dir.path() / "cache.json";
  const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 64) + 12345;  // 18446744073709563961
  const unsigned __int128 largest = ~static_cast<unsigned __int128>(0);
  VerifyCache cache;
  cache.entries["a"] = {1, big, kDigest, 2};
  cache.entries["b"] = {1, largest, kDigest, 2};
  ASSERT_TRUE(save_verify_cache(cache, file));
  const std::string text = read_file(file);
  EXPECT_NE(text.find("\"modifiedNs\":18446744073709563961,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"modifiedNs\":340282366920938463463374607431768211455,"), std::string::npos) << text;
  EXPECT_EQ(load_verify_cache(file), cache);

  // One more than the largest 128-bit value is no valid time.
  write_file(
      file,
      R"({"entries":{"a":{"size":1,"modifiedNs":340282366920938463463374607431768211456,"sha256":"x","verifiedAt":2}}})");
  EXPECT_EQ(load_verify_cache(file), VerifyCache{});
}

TEST(VerifyCacheTest, SkipsUnknownKeysAndLoadsAnythingElseAsEmpty) {
  TempDir dir;
  const fs::path file = dir.path() / "cache.json";
  const std::string entry = R"({"size":5,"modifiedNs":7,"sha256":"d","verifiedAt":9})";
  const VerifyCache one{{{"gta_sa.exe", {5, 7, "d", 9}}}};

  const std::vector<std::string> loads{
      R"({"version":3,"entries":{"gta_sa.exe":)" + entry + "}}",
      R"({"entries":{"gta_sa.exe":{"size":5,"modifiedNs":7,"sha256":"d","verifiedAt":9,"by":"x"}}})",
      R"([{"gta_sa.exe":)" + entry + "}]",
      R"({"entries":{"gta_sa.exe":[5,7,"d",9]}} )"
      "\n",
  };
  for (const auto& bytes : loads) {
    write_file(file, bytes);
    EXPECT_EQ(load_verify_cache(file), one) << bytes;
  }

  const std::vector<std::string> empty{
      "{}",
      R"({"entries":[]})",
      R"({"entries":{"gta_sa.exe":{"size":5,"modifiedNs":7,"sha256":"d"}}})",
      R"({"entries":{"gta_sa.exe":{"size":-5,"modifiedNs":7,"sha256":"d","verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":{"size":5.5,"modifiedNs":7,"sha256":"d","verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":{"size":5,"modifiedNs":7e3,"sha256":"d","verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":{"size":18446744073709551616,"modifiedNs":7,"sha256":"d","verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":{"size":5,"modifiedNs":7,"sha256":1,"verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":{"size":5,"size":5,"modifiedNs":7,"sha256":"d","verifiedAt":9}}})",
      R"({"entries":{"gta_sa.exe":)" + entry + "}} trailing",
      R"({"entries":{"gta_sa.exe":)" + entry + "}}" + std::string(1, '\0') + "x",
      "[]",
      "not json",
  };
  for (const auto& bytes : empty) {
    write_file(file, bytes);
    EXPECT_EQ(load_verify_cache(file), VerifyCache{}) << bytes;
    EXPECT_EQ(read_file(file), bytes);  // left in place for the next save
  }

  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(load_verify_cache(file), VerifyCache{});
  // A folder where the file should be cannot be replaced; the error reaches the caller.
  EXPECT_FALSE(save_verify_cache(one, file));
}

}  // namespace
}  // namespace quenmar::launcher::game_package
