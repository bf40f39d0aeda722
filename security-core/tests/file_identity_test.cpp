/*
 * Checks how a file's identity is derived from its volume and index numbers, and how a file time
 * becomes milliseconds since 1970. The hash is compared with known vectors first, and
 * file_identity_of is then compared with that hash over a message built by hand, so the second
 * test leans on the first. The remaining identity tests ask about real files in a temporary
 * folder. The time tests convert fixed instants, then one that has been stored as a file's last
 * write time.
 */
#include "quenmar/security/file_identity.hpp"

#include <array>
#include <numeric>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(SipHash, MatchesTheReferenceVectors) {
  // The reference vectors of the 2-4 variant (key 00..0f, message 00..n-1) check the rounds and
  // the padding that the 1-3 variant shares.
  std::array<unsigned char, 15> message{};
  std::iota(message.begin(), message.end(), 0);
  // SipHash reads its key as two little-endian words, so key bytes 00 to 07 become
  // 0x0706050403020100.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Lengths 0, 8 and 15 cover an empty message, one whole word, and a word followed by a
  // seven-byte tail.
  EXPECT_EQ(detail::siphash(std::span(message).first(0), k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(detail::siphash(std::span(message).first(8), k0, k1, 2, 4), 0x93f5f5799a932462ULL);
  EXPECT_EQ(detail::siphash(message, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(FileIdentity, IsTheSipHashOfOneTheVolumeAndTheIndex) {
  // The identities stand in the scan cache: they must stay what they were.
  for (auto [volume, index] : std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {1, 2}, {0x803, 131'073}, {~0ULL, ~0ULL}, {0x0102030405060708ULL, 0x8877665544332211ULL}}) {
    std::array<unsigned char, 24> bytes{};
    const std::array<std::uint64_t, 3> words{1, volume, index};
    for (std::size_t w = 0; w < 3; ++w) {
      // Low byte first, whatever the machine's own order: volume 0x803 puts 03 at byte 8 and 08 at
      // byte 9.
      for (std::size_t i = 0; i < 8; ++i) bytes[w * 8 + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    }
    EXPECT_TRUE(file_identity_of(volume, index) == FileId{detail::siphash(bytes, 0, 0, 1, 3)})
        << volume << " " << index;
  }
}

TEST(FileIdentity, FollowsTheFileNotTheName) {
  testing::TempDir dir;
  auto first = dir.write("first.dll", "a");
  auto second = dir.write("second.dll", "a");
  fs::create_hard_link(first, dir / "hard.dll");

  auto id = file_identity(first);
  ASSERT_TRUE(id.has_value());
  // FileId is wider than the 64-bit hash, so its upper part must stay zero.
  EXPECT_EQ(*id >> 64, FileId{0});
  EXPECT_TRUE(file_identity(dir / "hard.dll") == id);
  // Both files hold the same single byte, so an identity drawn from the content would make them
  // equal.
  EXPECT_TRUE(file_identity(second) != id);

  fs::rename(first, dir / "renamed.dll");
  EXPECT_TRUE(file_identity(dir / "renamed.dll") == id);
  EXPECT_FALSE(file_identity(dir / "missing.dll").has_value());
  EXPECT_TRUE(file_identity(dir.path()).has_value());
}

TEST(FileIdentity, ASymbolicLinkHasItsTargetsIdentity) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  testing::TempDir dir;
  auto first = dir.write("first.dll", "a");
  fs::create_symlink(first, dir / "soft.dll");
  EXPECT_TRUE(file_identity(dir / "soft.dll") == file_identity(first));
}

TEST(FileTime, MillisecondsSince1970Truncated) {
  const auto epoch = system_clock::time_point{};
  EXPECT_EQ(file_time_to_unix_millis(epoch + nanoseconds(999'999'900)), 999u);
  EXPECT_EQ(file_time_to_unix_millis(epoch), 0u);
  // Instants before 1970 give 0, where rounding down would give -1.
  EXPECT_EQ(file_time_to_unix_millis(epoch - nanoseconds(1)), 0u);
  EXPECT_EQ(file_time_to_unix_millis(sys_days{year{1900} / 1 / 2}), 0u);
  EXPECT_EQ(file_time_to_unix_millis(sys_days{year{2024} / 3 / 1} + milliseconds(5)), 1'709'251'200'005u);
}

TEST(FileTime, AFilesLastWriteTimeGoesThroughTheFileClock) {
  QUENMAR_SKIP_ON_WINDOWS("the C runtime under std::filesystem keeps a file's time in whole seconds there");
  testing::TempDir dir;
  auto path = dir.write("f", "");
  // 1,500 microseconds are 1.5 ms, which truncates to the 1 that ends the expected value.
  fs::last_write_time(path, file_clock::from_sys(sys_days{year{2021} / 6 / 1} + microseconds(1'500)));
  EXPECT_EQ(file_time_to_unix_millis(fs::last_write_time(path)), 1'622'505'600'001u);
}

}  // namespace
}  // namespace quenmar::security
