#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quenmar/launcher/components/report.hpp"

namespace quenmar::launcher::components {
namespace {

namespace fs = std::filesystem;

class HelperReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("components-report-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "componentes");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path result() const { return dir_ / "componentes" / "resultado.json"; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(HelperReportTest, WrittenCompactAndReadBack) {
  const HelperReport report{
      "vc14-x86", {{"vc2010-x86", HelperOutcome::Installed, 0}, {"directx9", HelperOutcome::Rejected, std::nullopt}}};
  write_helper_report(report, result());
  EXPECT_EQ(read(result()),
            R"({"current":"vc14-x86","results":[{"id":"vc2010-x86","outcome":"installed","exitCode":0},)"
            R"({"id":"directx9","outcome":"rejected","exitCode":null}]})");
  EXPECT_EQ(read_helper_report(result()), report);
  // Nothing but the report is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "componentes"), fs::directory_iterator()), 1);
}

TEST_F(HelperReportTest, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<HelperReport> expected;
  };
  const std::vector<Case> cases{
      {R"({"results":[],"extra":1})", HelperReport{}},
      {R"({"current":null,"results":[{"id":"a","outcome":"failed","more":true}]} )"
       "\r\n",
       HelperReport{std::nullopt, {{"a", HelperOutcome::Failed, std::nullopt}}}},
      {R"({"current":"a","results":[{"id":"a","outcome":"rebootRequired","exitCode":-1073741819}]})",
       HelperReport{"a", {{"a", HelperOutcome::RebootRequired, -1073741819}}}},
      {R"({"current":"a"})", std::nullopt},
      {R"({"results":[{"id":"a","outcome":"done"}]})", std::nullopt},
      {R"({"results":[{"id":"a","outcome":"failed","exitCode":2147483648}]})", std::nullopt},
      {R"({"results":[{"id":"a","outcome":"failed","exitCode":1.5}]})", std::nullopt},
      {R"({"results":[{"outcome":"failed"}]})", std::nullopt},
      {R"({"results":[],"results":[]})", std::nullopt},
      {R"({"results":[]} x)", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    std::ofstream(result(), std::ios::trunc) << c.text;
    EXPECT_EQ(read_helper_report(result()), c.expected) << c.text;
  }
}

TEST_F(HelperReportTest, SizeLimitCountsTheWholeFile) {
  const std::string body = R"({"results":[]})";
  std::ofstream(result(), std::ios::trunc) << body << std::string(kMaxReportBytes - body.size(), ' ');
  EXPECT_TRUE(read_helper_report(result()));
  std::ofstream(result(), std::ios::trunc) << body << std::string(kMaxReportBytes + 1 - body.size(), ' ');
  EXPECT_FALSE(read_helper_report(result()));
}

// The helper runs elevated and the work folder belongs to the player: a link there must not
// redirect its write, nor the launcher's read.
TEST_F(HelperReportTest, LinksOnTheReportPathAreRefused) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "victim") << "keep";
  const HelperReport report{std::nullopt, {}};

  fs::create_symlink(elsewhere / "victim", result());
  write_helper_report(report, result());
  EXPECT_EQ(read(elsewhere / "victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(result()));
  std::ofstream(elsewhere / "report.json") << R"({"results":[]})";
  fs::remove(result());
  fs::create_symlink(elsewhere / "report.json", result());
  EXPECT_FALSE(read_helper_report(result()));

  // A linked work folder, and a linked folder further up.
  fs::remove_all(dir_ / "componentes");
  fs::create_directory_symlink(elsewhere, dir_ / "componentes");
  write_helper_report(report, result());
  EXPECT_FALSE(fs::exists(elsewhere / "resultado.json"));
  fs::remove(dir_ / "componentes");
  fs::create_directories(elsewhere / "componentes");
  fs::create_directory_symlink(elsewhere, dir_ / "up");
  write_helper_report(report, dir_ / "up" / "componentes" / "resultado.json");
  EXPECT_FALSE(fs::exists(elsewhere / "componentes" / "resultado.json"));

  // A missing work folder is not created.
  write_helper_report(report, dir_ / "missing" / "resultado.json");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // A FIFO in its place is not waited on.
  fs::create_directories(dir_ / "componentes");
  ASSERT_EQ(::mkfifo(result().c_str(), 0600), 0);
  EXPECT_FALSE(read_helper_report(result()));
  write_helper_report(report, result());
  EXPECT_TRUE(fs::is_fifo(result()));
}

}  // namespace
}  // namespace quenmar::launcher::components
