// The download of installer files against the stand-in downloads server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "quenmar/launcher/components/download.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/signature.hpp"
#include "community_server/harness.hpp"

namespace quenmar::launcher::components {
namespace {

namespace fs = std::filesystem;
using peers::CommunityServer;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const BlockingPool kInline = [](std::function<void()> work) { work(); };

std::string content(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i % 31));
  return out;
}

class ComponentDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("components-download-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "served/pack");
    big_ = content(1'600'000, 'a');
    small_ = content(1000, 'k');
    std::ofstream(dir_ / "served/pack/setup.exe", std::ios::binary) << big_;
    std::ofstream(dir_ / "served/pack/data.cab", std::ios::binary) << small_;
    component_.id = "pack";
    component_.name = "Pack";
    component_.files = {{"pack/setup.exe", big_.size(), security::sha256_hex(big_)},
                        {"pack/data.cab", small_.size(), security::sha256_hex(small_)}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  void serve(nlohmann::json before = nlohmann::json::array()) {
    before.push_back({{"pathPrefix", "/componentes/"}, {"directory", (dir_ / "served").string()}});
    auto started = CommunityServer::start({{"routes", before}});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  std::expected<void, ComponentsError> download() {
    return download_component_files([this](const ComponentsProgress& p) { events_.push_back(p); }, kInline,
                                    {&component_}, work(), server_->url() + "/componentes/");
  }
  fs::path work() const { return dir_ / "componentes"; }

  fs::path dir_;
  std::string big_, small_;
  Component component_;
  std::unique_ptr<CommunityServer> server_;
  std::vector<ComponentsProgress> events_;
};

TEST_F(ComponentDownloadTest, StoresEachFileWithProgressEveryHalfMebibyte) {
  serve();
  ASSERT_TRUE(download());
  EXPECT_TRUE(security::sha256_hex(read_all(work() / "pack/setup.exe")) == component_.files[0].sha256);
  std::vector<std::uint64_t> received;
  for (const auto& e : events_) {
    EXPECT_EQ(e.phase, "download");
    EXPECT_EQ(e.component_name, "Pack");
    EXPECT_EQ(e.total_bytes, big_.size() + small_.size());
    received.push_back(e.received_bytes);
  }
  // Start of the first file, a step at each further 512 KiB (and the latest count when a
  // tenth of a second passes without one), start of the second.
  ASSERT_GE(received.size(), 5u);
  EXPECT_EQ(received.front(), 0u);
  for (std::size_t i = 1; i < received.size(); ++i) {
    EXPECT_GE(received[i], received[i - 1]);
    EXPECT_LE(received[i] - received[i - 1], kProgressStepBytes + 65536);
  }
  EXPECT_NE(std::find(received.begin(), received.end(), big_.size()), received.end());

  // Intact files are not fetched again; a damaged one is.
  const auto requests = server_->requests().size();
  events_.clear();
  ASSERT_TRUE(download());
  EXPECT_EQ(server_->requests().size(), requests);
  EXPECT_TRUE(events_.empty());
  std::ofstream(work() / "pack/data.cab", std::ios::binary | std::ios::trunc) << "damaged";
  ASSERT_TRUE(download());
  EXPECT_EQ(server_->requests().size(), requests + 1);
  EXPECT_EQ(read_all(work() / "pack/data.cab"), small_);
}

TEST_F(ComponentDownloadTest, FailuresKeepWhatWasStoredBefore) {
  struct Case {
    const char* what;
    nlohmann::json answer;
    ComponentsError error;
  };
  const std::vector<Case> cases{
      {"404", {{"status", 404}}, ComponentsError::DownloadFailed},
      {"announced length", {{"bodyFill", {{"size", 999}}}}, ComponentsError::IntegrityFailed},
      {"one byte more", {{"bodyFill", {{"size", 1001}}}, {"chunked", true}}, ComponentsError::IntegrityFailed},
      {"other bytes", {{"bodyFill", {{"size", 1000}}}, {"chunked", true}}, ComponentsError::IntegrityFailed},
      {"dropped", {{"bodyFill", {{"size", 1000}}}, {"dropAfterBytes", 10}}, ComponentsError::DownloadFailed},
  };
  for (const Case& c : cases) {
    fs::remove_all(work());
    serve(nlohmann::json::array({{{"path", "/componentes/pack/data.cab"}, {"response", c.answer}}}));
    auto result = download();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_TRUE(fs::exists(work() / "pack/setup.exe")) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(work() / "pack"), fs::directory_iterator()), 1) << c.what;
  }
}

TEST_F(ComponentDownloadTest, MicrosoftSignerNameMustMatchExactly) {
  struct Scripted final : security::SignatureVerifier {
    security::TrustCheck answer;
    security::TrustCheck check(const fs::path&) noexcept override { return answer; }
  };
  auto verifier = std::make_shared<Scripted>();
  security::set_signature_verifier(verifier);
  fs::create_directories(dir_ / "f");
  std::ofstream(dir_ / "f/x.exe") << "x";
  const std::vector<std::pair<security::TrustCheck, bool>> cases{
      {{0, u"Microsoft Corporation", std::nullopt}, true},
      {{0, u"Microsoft Corporation Ltd", std::nullopt}, false},
      {{0, u"microsoft corporation", std::nullopt}, false},
      {{0, std::nullopt, std::nullopt}, false},
      {{0x80096010, u"Microsoft Corporation", std::nullopt}, false},
      {{security::kTrustNoSignature, std::nullopt, std::nullopt}, false},
  };
  for (const auto& [check, expected] : cases) {
    verifier->answer = check;
    EXPECT_EQ(is_microsoft_signed(dir_ / "f/x.exe"), expected);
  }
  EXPECT_FALSE(is_microsoft_signed(dir_ / "f/missing.exe"));

  // Only the first unsigned file is reported and deleted.
  verifier->answer = {security::kTrustNoSignature, std::nullopt, std::nullopt};
  fs::create_directories(work() / "pack");
  std::ofstream(work() / "pack/setup.exe") << big_;
  std::ofstream(work() / "pack/data.cab") << small_;
  EXPECT_EQ(verify_component_signatures(kInline, {&component_}, work()).error(), ComponentsError::SignatureInvalid);
  EXPECT_FALSE(fs::exists(work() / "pack/setup.exe"));
  EXPECT_TRUE(fs::exists(work() / "pack/data.cab"));
  security::set_signature_verifier(nullptr);
}

}  // namespace
}  // namespace quenmar::launcher::components
