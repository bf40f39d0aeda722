/*
 * Checks the path of an update from its signature to the start of its installer. Signatures and
 * version order are tested directly; check, download and install go through an Updater built by
 * the tests. SigningKey makes a fresh key pair and signs in the minisign layout, so verification
 * runs on real signatures. The UpdateServer fixture serves HTTP from its own thread: a test
 * registers its routes first and then calls updater(), whose endpoint is that server. The record
 * that check offers is what download takes.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quenmar/shell/plugins.hpp"
#include "support/temp_dir.hpp"

namespace shell = quenmar::shell;
using shell::Json;

namespace {

// The encoded length counts a closing zero byte, which the resize drops: 3 bytes need 5, and the
// string keeps 4.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signing key in the minisign layout, and signatures made with it.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Written before the key and before the signature, so that a verifier can match the two. None of
  // the eight bytes may be zero, as a string built from a literal ends at the first zero.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  SigningKey() {
    // Must come before the key pair is made. A repeated call returns 1, so only a negative result
    // is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  std::string sign_raw(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  // Base64 twice over: the inner line holds 42 bytes (the 2 of "Ed", 8 of id, 32 of key), and the
  // whole two-line text is encoded again.
  std::string pubkey() const {
    return b64("untrusted comment: minisign public key 0807060504030201\n" +
               b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n");
  }
  // Builds a complete signature file, itself base64 encoded. comment is the text written in it and
  // signed_comment the text really signed; left empty, it equals comment. Passing two different
  // texts gives a file whose comment was altered after signing.
  std::string signature(const std::string& data, bool prehashed = true, std::string comment = "timestamp:1 file:x",
                        std::string signed_comment = "") const {
    std::string message = data;
    // The prehashed form signs the 64-byte BLAKE2b digest of the data, the legacy form the data
    // itself. The marks "ED" and "Ed" tell a verifier which one it has.
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<char*>(digest), sizeof digest);
    }
    const std::string sig = sign_raw(message);
    if (signed_comment.empty()) signed_comment = comment;
    // The second signature covers the raw first signature followed by the comment, which ties the
    // comment to this one signature.
    const std::string global = sign_raw(sig + signed_comment);
    return b64("untrusted comment: signature from minisign secret key\n" +
               b64((prehashed ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " + comment + "\n" + b64(global) +
               "\n");
  }
};

TEST(UpdateSignature, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
  const SigningKey key;
  SigningKey other;
  // With different ids the refusal could come from comparing ids alone, and the key itself would
  // go untested.
  other.key_id = key.key_id;  // same id, different key
  const std::string data = "MZ installer bytes";
  // Each refused row spoils one thing. The last one has a readable base64 line, but "AAAA" decodes
  // to 3 bytes where a key line needs 42.
  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string data;
    bool ok;
  } cases[] = {
      {"prehashed", key.pubkey(), key.signature(data), data, true},
      {"legacy", key.pubkey(), key.signature(data, false), data, true},
      {"changed bytes", key.pubkey(), key.signature(data), data + "!", false},
      {"other key", other.pubkey(), key.signature(data), data, false},
      {"forged trusted comment", key.pubkey(), key.signature(data, true, "timestamp:2", "timestamp:1"), data, false},
      {"not base64", key.pubkey(), "%%%", data, false},
      {"key is no key", b64("untrusted comment: x\nAAAA\n"), key.signature(data), data, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::verify_update_signature(c.pubkey, c.signature, c.data).has_value(), c.ok) << c.name;
  }
  // The reverse of the case above: the right key under another id. The signature would fit the
  // key, yet the differing ids must be enough to refuse it.
  SigningKey renamed = key;
  renamed.key_id = "\x09\x09\x09\x09\x09\x09\x09\x09";
  EXPECT_FALSE(shell::verify_update_signature(renamed.pubkey(), key.signature(data), data));
}

TEST(UpdateVersions, FollowSemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    // Below zero when a comes first, and empty when a version can't be parsed. Numbers compare as
    // numbers, so 1.0.9 is below 1.0.18 and alpha.2 below alpha.10. A prerelease is below its
    // release, a numeric part below a word, and build data does not count. A missing part, a
    // leading zero, a "v" or an empty prerelease is no version.
    std::optional<int> order;
  } cases[] = {
      {"1.0.18", "1.0.18", 0},
      {"1.0.19", "1.0.18", 1},
      {"1.0.9", "1.0.18", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"v1.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// A release server on loopback whose answers each test scripts.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding before the thread starts means port_ is known, and base() usable, as soon as SetUp
    // is done.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening blocks, so it needs a thread of its own. SetUp then waits until the server runs,
    // so that no request or stop comes before it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void TearDown() override {
    // The listening call returns only after the stop, so joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Leaves the target at its default. Plain http is accepted here because the server is on
  // loopback; UpdaterBuild checks that a remote host is refused.
  shell::Updater updater(std::string version = "1.0.18") {
    shell::UpdaterConfig config{{base() + "/launcher/latest.json"}, key_.pubkey(), "passive"};
    shell::UpdaterOptions options;
    options.current_version = version;
    auto u = shell::Updater::build(config, options);
    EXPECT_TRUE(u) << (u ? "" : u.error().message);
    return *u;
  }

  SigningKey key_;
  quenmar::security::testing::TempDir scratch_;
  // Members are initialised in the order they are declared, so scratch_ has to stay above this
  // line.
  std::filesystem::path dir_ = scratch_.path();
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(UpdateServer, CheckReadsTheOfferForThisPlatform) {
  const std::string artifact(200000, 'a');
  server_.Get("/launcher/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    // Holds two platforms, so the test can tell which one was picked: the default target is
    // expected to take the linux-x86_64 entry, and the second updater names the other.
    Json doc = {
        {"version", "1.0.19"},
        {"notes", "Mejoras"},
        {"quenmarMetadata", {{"payload", "p"}}},
        {"platforms",
         {{"linux-x86_64", {{"url", base() + "/files/../files/Quenmar.exe"}, {"signature", key_.signature(artifact)}}},
          {"windows-x86_64", {{"url", "HTTPS://Elsewhere.EXAMPLE:443/x.exe"}, {"signature", "s"}}}}}};
    res.set_content(doc.dump(), "application/json");
  });
  server_.Get("/files/Quenmar.exe", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
    res.set_content(artifact, "application/octet-stream");
  });

  auto offered = updater().check();
  ASSERT_TRUE(offered) << offered.error().message;
  // Two layers: the outer one fails when the check itself did, and the inner one is empty when
  // there is nothing to offer.
  ASSERT_TRUE(offered->has_value());
  const auto& record = **offered;
  EXPECT_EQ(record.version, "1.0.19");
  EXPECT_EQ(record.notes, "Mejoras");
  EXPECT_EQ(record.download_url, base() + "/files/Quenmar.exe");  // as the URL parser writes it
  // raw keeps the document's fields that have no member of their own in the record.
  EXPECT_TRUE(record.raw.contains("quenmarMetadata"));
  // Scheme and host in lower case and no default port, whatever the document wrote.
  shell::UpdaterOptions windows;
  windows.current_version = "1.0.18";
  windows.target = "windows-x86_64";
  auto other = shell::Updater::build({{base() + "/launcher/latest.json"}, key_.pubkey(), "passive"}, windows)->check();
  ASSERT_TRUE(other && other->has_value());
  EXPECT_EQ((*other)->download_url, "https://elsewhere.example/x.exe");

  const auto file = dir_ / "installer.exe";
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  // Called once per piece with that piece's length, so the sum must reach 200000; total is the
  // size the server announced.
  auto downloaded = updater().download(record, file, {}, [&](std::size_t n, std::optional<std::uint64_t> total) {
    received += n;
    announced = total;
  });
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(std::filesystem::file_size(file), artifact.size());
  EXPECT_EQ(received, artifact.size());
  EXPECT_EQ(announced, artifact.size());
  // The file is the caller's to name: one that exists already is never written over.
  EXPECT_FALSE(updater().download(record, file, {}, {}));
  EXPECT_EQ(std::filesystem::file_size(file), artifact.size());

  auto tampered = record;
  // A genuine signature by the right key, but over other bytes. The transfer itself succeeds and
  // only the verification fails, after which no file may remain.
  tampered.signature = key_.signature(artifact + "x");
  EXPECT_FALSE(updater().download(tampered, dir_ / "tampered.exe", {}, {}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tampered.exe"));
}

TEST_F(UpdateServer, DownloadStopsAtItsLimitsAndLeavesNoFile) {
  const std::string artifact(100000, 'a');
  server_.Get("/announced.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(artifact, "application/octet-stream");
  });
  server_.Get("/unannounced.exe", [&](const httplib::Request&, httplib::Response& res) {
    // Chunked answers carry no length, so a limit can only be noticed by counting the bytes as
    // they arrive. The pieces are 10000 bytes, ten in all.
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= artifact.size()) {
        sink.done();
        return true;
      }
      return sink.write(artifact.data() + offset, std::min<std::size_t>(10000, artifact.size() - offset));
    });
  });
  server_.Get("/stalled.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        artifact.size(), "application/octet-stream", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first 1000 bytes come at once and the next only after 1.5 seconds, well past the
          // 400 ms its case allows.
          if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          return sink.write(artifact.data() + offset, std::min<std::size_t>(1000, artifact.size() - offset));
        });
  });
  auto record_for = [&](const std::string& path) {
    // The signature fits the artifact, so a refused case fails because of its limit and not in
    // verification.
    return shell::UpdateRecord{"1.0.19", std::nullopt, base() + path, key_.signature(artifact), Json::object()};
  };
  // The size limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999,
  // whether or not the length was announced.
  struct Case {
    const char* path;
    shell::DownloadLimits limits;
    bool ok;
  } cases[] = {
      {"/announced.exe", {artifact.size(), std::nullopt}, true},
      {"/announced.exe", {artifact.size() - 1, std::nullopt}, false},
      {"/unannounced.exe", {artifact.size(), std::nullopt}, true},
      {"/unannounced.exe", {artifact.size() - 1, std::nullopt}, false},
      {"/stalled.exe", {0, std::chrono::milliseconds(400)}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name each time, since download refuses a file that already exists.
    const auto file = dir_ / ("artifact-" + std::to_string(n++));
    std::uint64_t received = 0;
    auto result = updater().download(record_for(c.path), file, c.limits,
                                     [&](std::size_t length, std::optional<std::uint64_t>) { received += length; });
    EXPECT_EQ(result.has_value(), c.ok) << c.path << " " << c.limits.max_bytes;
    EXPECT_EQ(std::filesystem::exists(file), c.ok) << c.path;
    // Progress may never report more than the limit, even when the body is larger. The stalled
    // case sets 0 and has no such bound to check.
    if (c.limits.max_bytes != 0) {
      EXPECT_LE(received, c.limits.max_bytes) << c.path;
    }
  }
}

TEST_F(UpdateServer, InstallStartsOnlyAWindowsInstallerAndThenEndsTheProcess) {
  const auto installer = dir_ / "installer.exe";
  const auto other = dir_ / "script.sh";
  // "MZ" is how a Windows executable begins. The two files differ in both name and first bytes, so
  // this test does not show which of them install goes by.
  std::ofstream(installer) << "MZ\x90";
  std::ofstream(other) << "#!/bin/sh";
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  std::optional<int> ended;
  shell::UpdaterConfig config{{base() + "/launcher/latest.json"}, key_.pubkey(), "passive"};
  shell::UpdaterOptions options;
  options.current_version = "1.0.18";
  // Records the code instead of exiting, so the test can go on and see whether install asked for
  // the end.
  options.end_process = [&](int code) { ended = code; };
  auto u = shell::Updater::build(config, options);
  ASSERT_TRUE(u);
  const shell::UpdateRecord record{"1.0.19", std::nullopt, base() + "/x.exe", "s", Json::object()};
  // The return type is spelled out because it can't be deduced from an empty pair of braces.
  auto start = [&](const std::filesystem::path& p,
                   const std::vector<std::string>& args) -> std::expected<void, shell::ShellError> {
    started.emplace_back(p, args);
    return {};
  };

  // Neither a file of another kind nor a missing one may reach the starter.
  EXPECT_FALSE(u->install(record, other, start));
  EXPECT_FALSE(u->install(record, dir_ / "missing.exe", start));
  EXPECT_FALSE(u->install(record, installer, {}));  // nothing can start it
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(ended);

  auto refused = [](const std::filesystem::path&,
                    const std::vector<std::string>&) -> std::expected<void, shell::ShellError> {
    return std::unexpected(shell::ShellError{"no runner"});
  };
  EXPECT_FALSE(u->install(record, installer, refused));
  // If the installer did not start, the process must live on, or the user would be left with
  // neither.
  EXPECT_FALSE(ended);

  EXPECT_TRUE(u->install(record, installer, start));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, installer);
  // Comes from the "passive" mode in the configuration.
  EXPECT_EQ(started[0].second, std::vector<std::string>{"/PASSIVE"});
  EXPECT_EQ(ended, 0);
}

TEST_F(UpdateServer, NoOfferForNoContentOrAVersionNotNewer) {
  // The handler reads this by reference, so one route gives three answers. It changes only between
  // checks, when no request is under way.
  int status = 204;
  server_.Get("/launcher/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (status == 200) {
      // Has no platforms: the address and signature stand at the top level. The version equals the
      // current one, so the check succeeds without an offer.
      res.set_content(R"({"version":"1.0.18","url":"https://x.example/a","signature":"s"})", "application/json");
    }
  });
  auto none = updater().check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  status = 200;
  auto same = updater().check();
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  status = 500;
  // A server error must show as a failure and not pass for "no update".
  EXPECT_FALSE(updater().check());
}

TEST(UpdaterBuild, RefusesUnusableSettings) {
  const SigningKey key;
  shell::UpdaterOptions options;
  options.current_version = "1.0.18";
  // Each row spoils one setting; the build after the loop uses the same options with sound
  // settings, so the refusals come from the rows.
  struct Case {
    const char* name;
    shell::UpdaterConfig config;
  } cases[] = {
      {"no endpoint", {{}, key.pubkey(), "passive"}},
      {"plain http to a remote host", {{"http://downloads.example/launcher/latest.json"}, key.pubkey(), "passive"}},
      {"no address", {{"not a url"}, key.pubkey(), "passive"}},
      {"bad key", {{"https://downloads.example/launcher/latest.json"}, "AAAA", "passive"}},
  };
  for (const auto& c : cases) EXPECT_FALSE(shell::Updater::build(c.config, options)) << c.name;
  EXPECT_TRUE(
      shell::Updater::build({{"https://downloads.example/launcher/latest.json"}, key.pubkey(), "passive"}, options));
}

}  // namespace
