/*
 * Checks KeyValueStore and write_file_atomically on real files, including that a failure leaves
 * what was on disk alone. Each test works in its own folder under the system's temporary
 * directory, removed before and after.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quenmar/shell/plugins.hpp"

namespace shell = quenmar::shell;
namespace fs = std::filesystem;
using shell::Json;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The folder is only named here; tests that
    // need it beforehand create it.
    dir_ = fs::temp_directory_path() / ("quenmar-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(StoreTest, ValuesSurviveSaveAndReopen) {
  // Neither sub nor the file exists yet, which must count as an empty store and not as an error.
  auto store = shell::KeyValueStore::open(dir_ / "sub" / "store.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->length(), 0u);
  (*store)->set("nickname", "Juan");
  (*store)->set("volume", 7);
  EXPECT_TRUE((*store)->remove("volume"));
  EXPECT_FALSE((*store)->remove("volume"));
  ASSERT_TRUE((*store)->save());

  auto again = shell::KeyValueStore::open(dir_ / "sub" / "store.json");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("nickname"), Json("Juan"));
  EXPECT_EQ((*again)->keys(), std::vector<std::string>{"nickname"});
  EXPECT_EQ((*again)->entries(), Json::parse(R"([["nickname","Juan"]])"));
  // Nothing but the store itself is left in its folder.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "sub")) ++count;
  EXPECT_EQ(count, 1u);
}

TEST_F(StoreTest, UnreadableFileIsAnErrorAndStaysUntouched) {
  fs::create_directories(dir_);
  // The first is not JSON at all; the second is valid JSON but an array, not an object.
  for (const char* content : {"{broken", "[1,2]"}) {
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // open reads it.
    std::ofstream(dir_ / "store.json") << content;
    EXPECT_FALSE(shell::KeyValueStore::open(dir_ / "store.json")) << content;
    EXPECT_EQ(read(dir_ / "store.json"), content);
  }
}

TEST_F(StoreTest, FailedAtomicWriteKeepsTheOldContent) {
  fs::create_directories(dir_ / "target.json");  // a folder where the file should go
  // With a file inside, the folder can't be cleared by a plain remove either.
  std::ofstream(dir_ / "target.json" / "keep") << "x";
  EXPECT_FALSE(shell::write_file_atomically(dir_ / "target.json", "new"));
  EXPECT_TRUE(fs::is_directory(dir_ / "target.json"));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++count;
  EXPECT_EQ(count, 1u);  // no temporary file left behind

  ASSERT_TRUE(shell::write_file_atomically(dir_ / "plain.json", "one"));
  ASSERT_TRUE(shell::write_file_atomically(dir_ / "plain.json", "two"));
  EXPECT_EQ(read(dir_ / "plain.json"), "two");
}

}  // namespace
