/*
 * Exercises how a file on disk is turned into a SignatureInfo, and how that result is written as
 * text and JSON. The fixture tests install a verifier with set_signature_verifier, create small
 * files in a temporary directory and compare what verify_file_signature returns with what the
 * verifier was scripted to answer. The installed verifier is shared by the whole process, so it
 * has to be set before the calls that rely on it and is dropped in teardown. The SignatureText
 * tests call the conversions directly and need neither files nor a verifier.
 */
#include "quenmar/security/signature.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;

// Answers from a script keyed by file name and records what it was asked.
class ScriptedVerifier final : public SignatureVerifier {
 public:
  explicit ScriptedVerifier(std::map<std::string, TrustCheck> script) : script_(std::move(script)) {}

  // Looks up the bare file name, so scripts need not know the temporary directory. A file missing
  // from the script gets kTrustNoSignature, which the tests see as Unsigned. The lock covers the
  // log because the concurrent test calls this from many threads.
  TrustCheck check(const fs::path& file) noexcept override {
    std::lock_guard lock(mutex_);
    asked_.push_back(file);
    auto it = script_.find(file.filename().string());
    return it == script_.end() ? TrustCheck{kTrustNoSignature, {}, {}} : it->second;
  }

  // Returns a copy made under the lock, so the caller's list can't change while it is compared.
  std::vector<fs::path> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::map<std::string, TrustCheck> script_;
  std::mutex mutex_;
  std::vector<fs::path> asked_;
};

// Counts upward from first, wrapping past 0xFF: 20 bytes from 0xA0 run to 0xB3.
std::vector<std::uint8_t> sha1_bytes(std::size_t n, std::uint8_t first = 0xA0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of parallel test runs apart; a leftover with
    // the same name is cleared before use.
    dir_ = fs::temp_directory_path() / ("signature-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Without this, a later test in the same process could be answered from this test's script.
    set_signature_verifier(nullptr);
    fs::remove_all(dir_);
  }
  fs::path file(const std::string& name) {
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir_ / name) << "MZ";
    return dir_ / name;
  }
  fs::path dir_;
};

#ifdef _WIN32
// A constant rather than a macro lets a test skip at run time while its body still compiles on
// both platforms.
constexpr bool kWindowsBuild = true;
#else
constexpr bool kWindowsBuild = false;
#endif

TEST_F(SignatureTest, WithoutAVerifierEverythingIsUnavailable) {
  const SignatureInfo unavailable{SignatureState::Unavailable, std::nullopt, std::nullopt};
#ifdef _WIN32
  // Windows has its own verifier, plugged in from the start: a file that is no signed image is
  // never valid, and what is no file never reaches it.
  ASSERT_NE(system_signature_verifier(), nullptr);
  const SignatureInfo judged = verify_file_signature(file("samp.exe"));
  EXPECT_NE(judged.state, SignatureState::Valid);
  EXPECT_NE(judged.state, SignatureState::Unavailable);
  EXPECT_FALSE(judged.publisher.has_value());
#else
  EXPECT_EQ(verify_file_signature(file("samp.exe")), unavailable);
  EXPECT_EQ(system_signature_verifier(), nullptr);
#endif
  EXPECT_EQ(verify_file_signature(dir_ / "missing.exe"), unavailable);
  EXPECT_EQ(verify_file_signature(dir_), unavailable);
}

TEST_F(SignatureTest, OnlyExistingRegularFilesReachTheVerifier) {
  if (kWindowsBuild) GTEST_SKIP() << "Wine makes no symbolic links (CreateSymbolicLinkW succeeds and makes nothing)";
  // With an empty script, a file that reaches the verifier comes back Unsigned, so Unavailable
  // marks one that was turned away earlier.
  auto verifier = std::make_shared<ScriptedVerifier>(std::map<std::string, TrustCheck>{});
  set_signature_verifier(verifier);
  const fs::path target = file("real.dll");
  fs::create_symlink(target, dir_ / "link.dll");
  // The link itself exists but its target was never created.
  fs::create_symlink(dir_ / "gone.dll", dir_ / "dangling.dll");
  fs::create_directory(dir_ / "folder.dll");

  for (const char* name : {"missing.dll", "dangling.dll", "folder.dll"}) {
    EXPECT_EQ(verify_file_signature(dir_ / name).state, SignatureState::Unavailable) << name;
  }
  EXPECT_TRUE(verifier->asked().empty());
  EXPECT_EQ(verify_file_signature(dir_ / "link.dll").state, SignatureState::Unsigned);
  // The verifier is handed the link's own path, not the path it resolves to.
  EXPECT_EQ(verifier->asked(), std::vector<fs::path>{dir_ / "link.dll"});

  set_signature_verifier(nullptr);
  EXPECT_EQ(verify_file_signature(target).state, SignatureState::Unavailable);
}

TEST_F(SignatureTest, VerdictsAndSignerDetailsFromTheTrustCheck) {
  const std::u16string microsoft = u"Microsoft Corporation";
  struct Case {
    const char* name;
    TrustCheck check;
    SignatureInfo expected;
  };
  const std::string hex20 = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3";
  // Status 0 gives Valid, the three kTrust codes give Unsigned, and the other statuses here, even
  // a plain 1, give Invalid. An empty signer or hash becomes nullopt. A 129-byte hash loses only
  // the thumbprint and keeps the publisher.
  const std::vector<Case> cases{
      {"signed.dll", {0, microsoft, sha1_bytes(20)}, {SignatureState::Valid, "Microsoft Corporation", hex20}},
      {"no-signer.dll", {0, std::nullopt, std::nullopt}, {SignatureState::Valid, std::nullopt, std::nullopt}},
      {"empty-signer.dll", {0, u"", std::vector<std::uint8_t>{}}, {SignatureState::Valid, std::nullopt, std::nullopt}},
      {"long-hash.dll",
       {0, microsoft, sha1_bytes(129)},
       {SignatureState::Valid, "Microsoft Corporation", std::nullopt}},
      {"low-bytes.dll",
       {0, std::nullopt, std::vector<std::uint8_t>{0x00, 0x0F, 0xF0}},
       {SignatureState::Valid, std::nullopt, "000FF0"}},
      // A signer the check reports alongside a failure is never shown.
      {"unsigned.exe",
       {kTrustNoSignature, microsoft, sha1_bytes(20)},
       {SignatureState::Unsigned, std::nullopt, std::nullopt}},
      {"readme.txt", {kTrustSubjectFormUnknown, {}, {}}, {SignatureState::Unsigned, std::nullopt, std::nullopt}},
      {"image.png", {kTrustProviderUnknown, {}, {}}, {SignatureState::Unsigned, std::nullopt, std::nullopt}},
      {"tampered.dll",
       {0x80096010, microsoft, sha1_bytes(20)},  // TRUST_E_BAD_DIGEST
       {SignatureState::Invalid, std::nullopt, std::nullopt}},
      {"untrusted-root.dll", {0x800B0109, {}, {}}, {SignatureState::Invalid, std::nullopt, std::nullopt}},
      {"expired.dll", {0x800B0101, {}, {}}, {SignatureState::Invalid, std::nullopt, std::nullopt}},
      {"odd-status.dll", {1, {}, {}}, {SignatureState::Invalid, std::nullopt, std::nullopt}},
  };
  std::map<std::string, TrustCheck> script;
  // Names must be unique, since a repeated one would overwrite the earlier case's check.
  for (const auto& c : cases) script[c.name] = c.check;
  set_signature_verifier(std::make_shared<ScriptedVerifier>(script));
  for (const auto& c : cases) EXPECT_EQ(verify_file_signature(file(c.name)), c.expected) << c.name;

  // 128 bytes is still a thumbprint.
  EXPECT_EQ(summarize_trust_check({0, {}, sha1_bytes(128, 0)}).thumbprint->size(), 256u);
}

TEST(SignatureText, PublisherNamesConvertFromUtf16) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  // Each unpaired surrogate becomes U+FFFD (EF BF BD), so a reversed pair yields two, while a
  // proper pair such as U+1F600 yields four bytes. The literal before "b" is split because a hex
  // escape would otherwise take the b as another digit.
  for (const Case& c : {Case{u"Soci\u00e9t\u00e9 G\u00e9n\u00e9rale", "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale"},
                        Case{u"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"}, Case{u"\U0001F600", "\xF0\x9F\x98\x80"},
                        Case{std::u16string{u'a', char16_t(0xD800), u'b'},
                             "a\xEF\xBF\xBD"
                             "b"},
                        Case{std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
                        Case{std::u16string{u'x', char16_t(0xD83D)}, "x\xEF\xBF\xBD"}}) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.input), c.expected);
  }
}

// Compares the dumped string because ordered_json keeps insertion order, whereas plain json would
// sort publisher before state.
TEST(SignatureText, JsonFormKeepsItsKeyOrderAndNulls) {
  EXPECT_EQ(nlohmann::ordered_json(SignatureInfo{SignatureState::Unsigned, std::nullopt, std::nullopt}).dump(),
            R"({"state":"UNSIGNED","publisher":null,"thumbprint":null})");
  EXPECT_EQ(nlohmann::ordered_json(SignatureInfo{SignatureState::Valid, "Microsoft Corporation", "AB01"}).dump(),
            R"({"state":"VALID","publisher":"Microsoft Corporation","thumbprint":"AB01"})");
  for (auto [state, text] :
       {std::pair{SignatureState::Valid, "VALID"}, std::pair{SignatureState::Invalid, "INVALID"},
        std::pair{SignatureState::Unsigned, "UNSIGNED"}, std::pair{SignatureState::Unavailable, "UNAVAILABLE"}}) {
    EXPECT_EQ(signature_state_text(state), text);
  }
}

// The scan asks from up to 16 threads at once; each call gets its own file's answer.
TEST_F(SignatureTest, ConcurrentCallsGetTheirOwnAnswers) {
  std::map<std::string, TrustCheck> script;
  std::vector<fs::path> files;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dll";
    // Odd files succeed and even ones fail, so neighbouring threads expect different results:
    // f3.dll is Valid with "Signer D", f2.dll is Invalid with no publisher.
    script[name] = {i % 2 ? 0u : 0x80096010u, u"Signer " + std::u16string(1, char16_t(u'A' + i)), sha1_bytes(20, i)};
    files.push_back(file(name));
  }
  set_signature_verifier(std::make_shared<ScriptedVerifier>(script));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop changes it; the other locals are shared by reference
    // and must outlive the threads.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const SignatureInfo info = verify_file_signature(files[t]);
        const bool valid = t % 2 == 1;
        if (info.state != (valid ? SignatureState::Valid : SignatureState::Invalid) ||
            info.publisher !=
                (valid ? std::optional<std::string>("Signer " + std::string(1, char('A' + t))) : std::nullopt)) {
          ++wrong;
        }
      }
    });
  }
  // Joining first makes the count final and keeps the captured locals alive until no thread uses
  // them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quenmar::security
