// check_launcher_update and install_launcher_update driven black-box against the stand-in
// downloads server: the release document with its signed metadata, the installer download
// and its hand-over to a stand-in runner of Windows programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "../../peers/community_server/harness.hpp"
#include "driver.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::CommunityServer;

// release_script serves these two routes and the tests count requests by the same constants, so a
// changed path stays in step on both sides.
constexpr const char* kReleasePath = "/launcher/latest.json";
constexpr const char* kArtifactPath = "/launcher/Quenmar-1.0.19.exe";

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing NUL, which is dropped here: 3 bytes give a buffer of 5 and
  // a text of 4, and empty input gives an empty string.
  out.resize(out.size() - 1);
  return out;
}

// Decoded data is shorter than its text, so a buffer of the text's size is enough until the real
// length is known. Newlines are skipped. With no end pointer passed, libsodium also fails on text
// left over after the base64, and that ends in the exception.
std::string unb64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

// The updater's signature text of a file, made with the test build's updater key (the
// minisign layout: prehashed Ed25519 signature and signed trusted comment).
class UpdaterKey {
 public:
  UpdaterKey() {
    // sodium_init returns 1 when the library is already set up, so just a negative result is a
    // failure; each test's fixture builds a key of its own.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    const Json key =
        Json::parse(read_file(fs::path(QUENMAR_SOURCE_DIR) / "tests/e2e/window/keys/updater-minisign-test.json"));
    // Used as a raw Ed25519 secret key: crypto_sign_detached reads 64 bytes from it, so the JSON
    // entry has to decode to that many.
    secret_ = unb64(key["secretKey"].get<std::string>());
    // The public key is base64 around a whole minisign key file: a comment line, then a base64
    // line. That second line decodes to 2 bytes of algorithm, 8 of key id and then the key, hence
    // substr(2, 8).
    const std::string pubkey_file = unb64(key["pubkey"].get<std::string>());
    const std::string line = pubkey_file.substr(pubkey_file.find('\n') + 1);
    key_id_ = unb64(line.substr(0, line.find('\n'))).substr(2, 8);
  }
  // The data is hashed to a 64-byte unkeyed BLAKE2b digest and the digest is signed, which the
  // "ED" mark stands for in minisign. Mark, key id and signature make 2 + 8 + 64 = 74 bytes. The
  // second signature covers the first one followed by the trusted comment, so neither can be
  // exchanged alone. The four lines are then base64 encoded once more as a whole.
  std::string sign(const std::string& data) const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    const std::string signature = raw(std::string(reinterpret_cast<char*>(digest), sizeof digest));
    const std::string comment = "timestamp:1765843200\tfile:Quenmar-1.0.19.exe";
    return b64("untrusted comment: signature from minisign secret key\n" + b64("ED" + key_id_ + signature) +
               "\ntrusted comment: " + comment + "\n" + b64(raw(signature + comment)) + "\n");
  }

 private:
  // Gives the bare 64-byte Ed25519 signature without the message; sign uses it for the digest and
  // again for the trusted comment.
  std::string raw(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_.data()));
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  std::string secret_;
  std::string key_id_;
};

// Signs a document with the tool of the test peers; `key` names one of its test keys.
Json sign_document(const Json& document, const std::string& key, const std::string& key_id = "") {
  return Json::parse(sign_with_test_key(document, key, key_id));
}

// One offered release, as the downloads server publishes it, and how it serves the installer.
struct Release {
  std::string version = "1.0.19";
  std::optional<std::string> offered;  // the release document's version when it differs
  std::string minimum = "1.0.0";
  // Counted from the moment the script is built; a negative value gives metadata that has already
  // expired.
  std::chrono::hours expires_in = std::chrono::hours(24 * 30);
  std::string artifact;                          // the installer's bytes
  std::string artifact_url;                      // signed in the metadata
  std::optional<std::string> served_url;         // in the release document when it differs
  std::optional<std::string> digest;             // signed digest when it differs from the artifact's
  std::optional<std::string> updater_signature;  // in both documents when it differs
  // Left out of the metadata altogether when unset, so the launcher then has no signed size to
  // hold the download to.
  std::optional<std::uint64_t> artifact_size;
  std::string key = "update";
  std::string key_id;
  bool break_metadata_signature = false;
  std::optional<Json> carried;            // in place of the signed metadata; a discarded value leaves the key out
  Json artifact_answer = Json::object();  // pacing of the installer's answer
  int release_status = 200;
};

// Builds the server's script from the inside out: the metadata is completed, signed into an
// envelope, placed in the release document, and the document and the installer become the answers
// of the two routes. Anything meant to be under the signature has to be set before sign_document
// runs.
Json release_script(const Release& r, const UpdaterKey& key) {
  const std::string updater_signature = r.updater_signature.value_or(key.sign(r.artifact));
  const auto now = std::chrono::system_clock::now();
  Json metadata = {{"schemaVersion", 1},
                   {"version", r.version},
                   {"minimumLauncherVersion", r.minimum},
                   {"issuedAt", rfc3339(now - 1h)},
                   {"expiresAt", rfc3339(now + r.expires_in)},
                   {"artifactUrl", r.artifact_url},
                   {"artifactSha256", r.digest.value_or(sha256_of(r.artifact))},
                   {"updaterSignature", updater_signature}};
  // Added before signing, so the size is covered by the signature like the other fields.
  if (r.artifact_size) metadata["artifactSize"] = *r.artifact_size;
  Json envelope = sign_document(metadata, r.key, r.key_id);
  if (r.break_metadata_signature) {
    std::string signature = envelope["signature"];
    // The character always changes and the length never does: an 'A' becomes 'B', anything else
    // becomes 'A'.
    signature[10] = signature[10] == 'A' ? 'B' : 'A';
    envelope["signature"] = signature;
  }
  // The windows-x86_64 entry repeats the signed address unless served_url replaces it. The Linux
  // entry has an address with no route and a signature that is no signature, so an update taken
  // from it could not succeed.
  Json release = {
      {"version", r.offered.value_or(r.version)},
      {"notes", "Correcciones y mejoras"},
      {"pub_date", rfc3339(now)},
      {"platforms",
       {{"windows-x86_64", {{"url", r.served_url.value_or(r.artifact_url)}, {"signature", updater_signature}}},
        {"linux-x86_64", {{"url", r.artifact_url + ".AppImage"}, {"signature", "no"}}}}},
      {"quenmarMetadata", r.carried.value_or(envelope)}};
  // A discarded value and a null are different cases: erasing the key leads to
  // UPDATE_METADATA_MISSING, while a null that stays in the document leads to
  // UPDATE_METADATA_INVALID.
  if (r.carried && r.carried->is_discarded()) release.erase("quenmarMetadata");
  // Any status but 200 is sent without a release document, even though one was built and signed.
  Json release_answer = r.release_status == 200 ? Json{{"bodyJson", release}} : Json{{"status", r.release_status}};
  Json artifact_answer = r.artifact_answer;
  artifact_answer["bodyBase64"] = b64(r.artifact);
  return {{"routes",
           {{{"method", "GET"}, {"path", kReleasePath}, {"response", release_answer}},
            {{"method", "GET"}, {"path", kArtifactPath}, {"response", artifact_answer}}}}};
}

// The same size always gives the same bytes, so two releases of one size share their digest. The i
// / 7 term keeps the pattern from repeating every 256 bytes: i = 2 gives 262 & 0xFF = 6, and i = 7
// gives 918 & 0xFF = 150. The size must be at least 2 to be met exactly.
std::string installer_bytes(std::size_t size) {
  std::string bytes = "MZ";
  for (std::size_t i = 2; i < size; ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// A stand-in for wine: records its arguments and a copy of the program it was asked to run.
struct Runner {
  explicit Runner(const TempHome& home) : script(home.root() / "runner.sh"), record(home.root() / "runner") {
    // The program is copied first and the arguments are written to a .tmp file that is renamed
    // last. Once .args exists, both the copy and the full argument list, one per line, can be
    // read.
    write_file(script, "#!/bin/sh\ncp \"$1\" \"" + record.string() + ".program\"\nprintf '%s\\n' \"$@\" > \"" +
                           record.string() + ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() +
                           ".args\"\n");
    // The script is started as a program by the launcher, so it needs the execute permission that
    // a plainly written file lacks.
    fs::permissions(script, fs::perms::owner_all);
  }
  bool started() const { return fs::exists(record.string() + ".args"); }
  fs::path script;
  fs::path record;
};

// Each test gets its own home, server, key and runner, but makes its Driver itself, since
// environment() needs the started server's address. The usual order is publish,
// check_launcher_update, then install_launcher_update.
class LauncherUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started with no routes because the signed artifact address contains the server's own
    // address, which is not known until it runs; publish supplies the routes later.
    auto started = CommunityServer::start(Json{{"routes", Json::array()}});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    artifact_url_ = server_->url() + kArtifactPath;
  }

  std::map<std::string, std::string> environment() const {
    return {{"QUENMAR_TEST_SERVER", server_->url()},
            {"QUENMAR_TEST_TIMEOUT_SCALE", "0.1"},  // "30 s without data" becomes 3 s
            {"QUENMAR_WINDOWS_RUNNER", runner_.script.string()}};
  }
  // 200'000 bytes in chunks of 16384 make 13 chunks, the last one of 3392 bytes, so a download has
  // several steps to report.
  Release release(std::size_t size = 200'000) const {
    Release r;
    r.artifact = installer_bytes(size);
    r.artifact_url = artifact_url_;
    r.artifact_answer = {{"chunkSize", 16384}};
    return r;
  }
  // Replaces the whole script while the server keeps its address. The tests that publish in a loop
  // expect exactly one request per round, so they rely on requests_to counting from the latest
  // publish.
  void publish(const Release& r) {
    auto replaced = server_->replace_script(release_script(r, key_));
    ASSERT_TRUE(replaced) << replaced.error();
  }
  // Files in the installers' folder of the local data folder.
  std::vector<fs::path> installers() const {
    std::vector<fs::path> out;
    // With the error code a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.local_dir() / "actualizacion", ec))
      out.push_back(entry.path());
    return out;
  }
  // The driver's events pile up over its whole life; `from` is the count taken before an install,
  // so that earlier downloads are left out.
  std::vector<Json> progress(const Driver& driver, std::size_t from) const {
    std::vector<Json> out;
    for (std::size_t i = from; i < driver.events().size(); ++i) {
      if (driver.events()[i]["event"] == "update-progress") out.push_back(driver.events()[i]["payload"]);
    }
    return out;
  }

  UpdaterKey key_;
  std::unique_ptr<CommunityServer> server_;
  std::string artifact_url_;
  TempHome home_;
  // Built from home_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  Runner runner_{home_};
};

// Compared as a whole object, so a missing key, an extra one or a text in place of null fails the
// test.
Json no_update() { return {{"available", false}, {"version", nullptr}, {"required", false}, {"notes", nullptr}}; }

// Folds an answer into one word, so that a table can list "ok" beside the error codes.
std::string outcome(const Json& answer) {
  if (answer.contains("error")) return answer["error"].get<std::string>();
  return "ok";
}

TEST_F(LauncherUpdate, NothingIsOfferedForNoContentOrAVersionNotNewer) {
  Driver driver(home_, environment());
  struct Case {
    const char* name;
    int status;
    std::string version;
  } cases[] = {{"no content", 204, "1.0.19"}, {"same version", 200, "1.0.18"}, {"older version", 200, "1.0.17"}};
  for (const auto& c : cases) {
    Release r = release(1000);
    r.release_status = c.status;
    r.version = c.version;
    publish(r);
    EXPECT_EQ(driver.call("check_launcher_update")["ok"], no_update()) << c.name;
    EXPECT_EQ(outcome(driver.call("install_launcher_update")), "UPDATE_NOT_AVAILABLE") << c.name;
    // The one request is the check's: an install with no pending offer ends without asking the
    // server again.
    EXPECT_EQ(server_->requests_to(kReleasePath).size(), 1u) << c.name;
    EXPECT_TRUE(server_->requests_to(kArtifactPath).empty()) << c.name;
  }
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(runner_.started());
}

TEST_F(LauncherUpdate, VerifiedInstallerIsDownloadedCheckedAndHandedToTheRunner) {
  QUENMAR_E2E_SKIP_UNDER_WINE("needs a Windows stand-in runner: the Windows build cannot start the runner script");
  Driver driver(home_, environment());
  // Too old to skip it: the same offer is marked required.
  Release required = release();
  // The minimum now lies above the running launcher's version, 1.0.18, which is what makes the
  // offer required.
  required.minimum = "1.0.19";
  publish(required);
  EXPECT_EQ(
      driver.call("check_launcher_update")["ok"],
      Json({{"available", true}, {"version", "1.0.19"}, {"required", true}, {"notes", "Correcciones y mejoras"}}));

  Release r = release();
  // This second offer also signs the size, so the successful path is run with a signed size that
  // matches.
  r.artifact_size = r.artifact.size();
  publish(r);
  EXPECT_EQ(
      driver.call("check_launcher_update")["ok"],
      Json({{"available", true}, {"version", "1.0.19"}, {"required", false}, {"notes", "Correcciones y mejoras"}}));

  // A successful install is never answered: the launcher ends once the installer runs.
  const std::size_t events_before = driver.events().size();
  driver.send_raw(R"({"id": 99, "cmd": "install_launcher_update"})");
  // Read to the end of the launcher's output, since there is no answer with id 99 to wait for.
  std::vector<Json> lines;
  while (auto line = driver.next_line()) lines.push_back(*line);
  EXPECT_EQ(driver.finish(), 0);
  for (const auto& line : lines) {
    EXPECT_FALSE(line.contains("id")) << line.dump();
  }

  // The runner is a process of its own and can still be copying after the launcher has ended.
  ASSERT_TRUE(eventually([&] { return runner_.started(); }));
  const std::string args = read_file(runner_.record.string() + ".args");
  // The first recorded line is the program and the rest has to be exactly one argument. The bytes
  // are compared through the runner's copy, which does not depend on the installer still being
  // there.
  const fs::path program = args.substr(0, args.find('\n'));
  EXPECT_EQ(program.parent_path(), home_.local_dir() / "actualizacion");
  EXPECT_EQ(args.substr(args.find('\n') + 1), "/PASSIVE\n");
  EXPECT_EQ(read_file(runner_.record.string() + ".program"), r.artifact);

  const auto requests = server_->requests_to(kArtifactPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/octet-stream");

  // Progress may be among the lines read here or among the events the driver has kept, so both are
  // gathered before the order is judged.
  std::vector<Json> events;
  for (const auto& line : lines) {
    if (line.value("event", "") == "update-progress") events.push_back(line["payload"]);
  }
  for (const auto& e : progress(driver, events_before)) events.push_back(e);
  ASSERT_GE(events.size(), 2u);
  // Starting from 0 with a strict comparison rules out a report of zero bytes and a repeated
  // count; the last report must be the full 200'000.
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(e["total"], r.artifact.size());
  }
  EXPECT_EQ(last, r.artifact.size());
}

TEST_F(LauncherUpdate, AnEarlierOfferOutlivesChecksThatFindNothingOrFail) {
  Driver driver(home_, environment());
  Release offered = release(1000);
  // 64 hex digits have the form of a SHA-256, so the check accepts the offer and the mismatch
  // shows once the bytes are hashed.
  offered.digest = std::string(64, 'e');  // the install then stops after the download
  publish(offered);
  EXPECT_EQ(outcome(driver.call("check_launcher_update")), "ok");

  Release current = release(1000);
  current.release_status = 204;
  publish(current);
  EXPECT_EQ(driver.call("check_launcher_update")["ok"], no_update());
  // Same size, hence the same bytes at the same path, so the first offer's address still works
  // after the script was replaced. The hash mismatch below can come from the first offer alone, as
  // the later releases kept the right digest.
  Release unsigned_offer = release(1000);
  unsigned_offer.carried = Json(Json::value_t::discarded);
  publish(unsigned_offer);
  EXPECT_EQ(outcome(driver.call("check_launcher_update")), "UPDATE_METADATA_MISSING");

  // The first offer is still the pending one: its installer is fetched and judged.
  EXPECT_EQ(outcome(driver.call("install_launcher_update")), "UPDATE_ARTIFACT_HASH_MISMATCH");
  EXPECT_EQ(server_->requests_to(kArtifactPath).size(), 1u);
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(runner_.started());
}

// Each case spoils one proof of a fresh release. An offer refused by the check must never cause a
// download; one that passes the check must fail at the install, leave the folder empty and use up
// the pending offer.
TEST_F(LauncherUpdate, EveryFailedProofRefusesTheUpdateAndLeavesNoFile) {
  Driver driver(home_, environment());
  struct Case {
    const char* name;
    std::function<void(Release&)> change;
    std::string check;    // the check's outcome
    std::string install;  // the install's outcome after it
    bool downloads;       // whether the installer is requested at all
  };
  const std::vector<Case> cases = {
      {"wrong digest", [](Release& r) { r.digest = std::string(64, 'e'); }, "ok", "UPDATE_ARTIFACT_HASH_MISMATCH",
       true},
      {"installer not signed by the updater key",
       [&](Release& r) { r.updater_signature = key_.sign(r.artifact + "x"); }, "ok", "UPDATE_DOWNLOAD_FAILED", true},
      {"wrong digest, length not announced",
       [](Release& r) {
         // Chunked sending announces no length, so the progress has to carry a null total.
         r.digest = std::string(64, 'e');
         r.artifact_answer = {{"chunked", true}, {"chunkSize", 16384}};
       },
       "ok", "UPDATE_ARTIFACT_HASH_MISMATCH", true},
      // Nothing to run: no progress is told for an empty body, and the updater finds no installer.
      {"empty installer", [](Release& r) { r.artifact.clear(); }, "ok", "UPDATE_INSTALL_FAILED", true},
      {"release document refused by the server", [](Release& r) { r.release_status = 500; }, "UPDATE_CHECK_FAILED",
       "UPDATE_NOT_AVAILABLE", false},
      {"no signed metadata", [](Release& r) { r.carried = Json(Json::value_t::discarded); }, "UPDATE_METADATA_MISSING",
       "UPDATE_NOT_AVAILABLE", false},
      {"null signed metadata", [](Release& r) { r.carried = nullptr; }, "UPDATE_METADATA_INVALID",
       "UPDATE_NOT_AVAILABLE", false},
      {"required, but expired",
       [](Release& r) {
         // The offer is required and also an hour past its end: being required does not excuse the
         // expiry.
         r.minimum = "1.0.19";
         r.expires_in = -1h;
       },
       "UPDATE_METADATA_INVALID", "UPDATE_NOT_AVAILABLE", false},
      {"offered version below its own minimum", [](Release& r) { r.minimum = "1.0.20"; }, "UPDATE_METADATA_INVALID",
       "UPDATE_NOT_AVAILABLE", false},
      {"signed version differs in build metadata",
       [](Release& r) {
         // Build metadata does not count when semantic versions are ordered, so the two rank as
         // equal; the binding is refused because their texts differ.
         r.version = "1.0.19+b";
         r.offered = "1.0.19";
       },
       "UPDATE_METADATA_BINDING_FAILED", "UPDATE_NOT_AVAILABLE", false},
      // The updater's address is the parser's text, host in lower case: a signed address
      // written otherwise does not bind, though it names the same file.
      {"artifact address with an upper-case host",
       [&](Release& r) { r.artifact_url = "https://LOCALHOST:" + server_->port() + kArtifactPath; },
       "UPDATE_METADATA_BINDING_FAILED", "UPDATE_NOT_AVAILABLE", false},
      {"bad metadata signature", [](Release& r) { r.break_metadata_signature = true; }, "UPDATE_METADATA_INVALID",
       "UPDATE_NOT_AVAILABLE", false},
      {"metadata signed by an untrusted key",
       [](Release& r) {
         // The key id is given explicitly here, while the next case keeps the usual key and
         // changes just the id.
         r.key = "untrusted";
         r.key_id = "quenmar-update-ac9dea5483a5";
       },
       "UPDATE_METADATA_INVALID", "UPDATE_NOT_AVAILABLE", false},
      {"metadata under an unknown key id", [](Release& r) { r.key_id = "quenmar-update-000000000000"; },
       "UPDATE_METADATA_INVALID", "UPDATE_NOT_AVAILABLE", false},
      {"artifact address differs from the signed one", [&](Release& r) { r.served_url = artifact_url_ + "?v=2"; },
       "UPDATE_METADATA_BINDING_FAILED", "UPDATE_NOT_AVAILABLE", false},
      {"stalled download",
       [](Release& r) {
         // After four chunks the server pauses for 8 s, well past the 3 s that the scaled limit
         // allows without data.
         r.artifact_answer = {{"chunkSize", 16384}, {"stallAfterBytes", 65536}, {"stallMs", 8000}};
       },
       "ok", "UPDATE_DOWNLOAD_FAILED", true},
      {"more announced than signed", [](Release& r) { r.artifact_size = r.artifact.size() - 1; }, "ok",
       "UPDATE_DOWNLOAD_FAILED", true},
      {"more sent than signed, unannounced",
       [](Release& r) {
         // Half of what is sent, and with no announced length the excess shows only while reading:
         // six chunks make 98304 bytes and the seventh passes 100'000. The case before signs
         // 199'999 against an announced 200'000.
         r.artifact_size = 100'000;
         r.artifact_answer = {{"chunked", true}, {"chunkSize", 16384}};
       },
       "ok", "UPDATE_DOWNLOAD_FAILED", true},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so no change carries over; the driver is shared, so a leftover
    // offer or file would show up in the next case.
    Release r = release();
    c.change(r);
    publish(r);
    EXPECT_EQ(outcome(driver.call("check_launcher_update")), c.check) << c.name;
    const std::size_t events_before = driver.events().size();
    EXPECT_EQ(outcome(driver.call("install_launcher_update")), c.install) << c.name;
    EXPECT_EQ(server_->requests_to(kArtifactPath).size(), c.downloads ? 1u : 0u) << c.name;
    EXPECT_TRUE(installers().empty()) << c.name;
    EXPECT_FALSE(runner_.started()) << c.name;
    // The pending offer is gone: another install needs another check.
    EXPECT_EQ(outcome(driver.call("install_launcher_update")), "UPDATE_NOT_AVAILABLE") << c.name;
    const Json announced = r.artifact_answer.value("chunked", false) ? Json(nullptr) : Json(r.artifact.size());
    const auto events = progress(driver, events_before);
    // A hash mismatch means the whole body arrived, so there must be progress, and an empty body
    // must have none. For the other outcomes the number of reports is left open and just their
    // content is checked.
    if (c.install == "UPDATE_ARTIFACT_HASH_MISMATCH" || r.artifact.empty()) {
      EXPECT_EQ(events.empty(), r.artifact.empty()) << c.name;
    }
    for (const auto& e : events) {
      // The page is never told more than the signed size, even when the server sends beyond it.
      EXPECT_LE(e["downloaded"].get<std::uint64_t>(), r.artifact_size.value_or(r.artifact.size())) << c.name;
      EXPECT_EQ(e["total"], announced) << c.name;
    }
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(LauncherUpdate, TheCountAtAStallReachesThePageBeforeMoreBytesCome) {
  Driver driver(home_, environment());
  Release r = release(1'000'000);
  // 491520 bytes, a whole number of chunks, so the pause falls exactly on a chunk's end. It lasts
  // 2 s, under the 3 s limit, and the download goes on afterwards.
  const std::uint64_t stall_at = 30 * 16384;
  r.artifact_answer = {{"chunkSize", 16384}, {"stallAfterBytes", stall_at}, {"stallMs", 2000}};
  r.digest = std::string(64, 'e');  // the install then stops after the download
  publish(r);
  EXPECT_EQ(outcome(driver.call("check_launcher_update")), "ok");
  const std::size_t events_before = driver.events().size();
  EXPECT_EQ(outcome(driver.call("install_launcher_update")), "UPDATE_ARTIFACT_HASH_MISMATCH");
  // Bytes come far faster than one event per 100 ms before the stall: the count it stalls at
  // is only told because nothing came after it for that long.
  std::optional<std::uint64_t> first_at_stall;
  for (const Json& e : progress(driver, events_before)) {
    const auto downloaded = e["downloaded"].get<std::uint64_t>();
    // The first count at or past the stall is the one that matters: had the launcher waited for
    // more bytes, it would be larger than 491520. With no such event the optional stays empty and
    // the comparison fails.
    if (downloaded >= stall_at) {
      first_at_stall = downloaded;
      break;
    }
  }
  EXPECT_EQ(first_at_stall, stall_at);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(LauncherUpdate, ADownloadCutOffByAKillIsNeverRunnableAndGoneAtTheNextStart) {
  for (const double cut : {0.10, 0.50, 0.95}) {
    Release r = release(400'000);
    // Gives 40'000, 200'000 and 380'000 bytes. The 5 s pause is longer than the 3 s limit, so the
    // kill has to land before the launcher gives up and removes the file itself.
    const auto stall_at = static_cast<std::uintmax_t>(static_cast<double>(r.artifact.size()) * cut);
    r.artifact_answer = {{"chunkSize", 4096}, {"stallAfterBytes", stall_at}, {"stallMs", 5000}};
    publish(r);
    {
      // The inner scope ends this driver before the restart; two launchers cannot hold the same
      // profile at once.
      Driver driver(home_, environment());
      EXPECT_EQ(outcome(driver.call("check_launcher_update")), "ok");
      driver.send_raw(R"({"id": 99, "cmd": "install_launcher_update"})");
      std::optional<fs::path> partial;
      for (auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
           !partial && std::chrono::steady_clock::now() < deadline;) {
        for (const fs::path& file : installers()) {
          std::error_code ec;
          // On an error file_size returns the largest possible value, which would pass the
          // comparison, so the error code has to be looked at too. A file may vanish or be renamed
          // between the listing and this call.
          if (fs::file_size(file, ec) >= stall_at && !ec) partial = file;
        }
        if (!partial) std::this_thread::sleep_for(5ms);
      }
      ASSERT_TRUE(partial) << cut;
      ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
      // What the kill leaves cannot be taken for a program.
      EXPECT_NE(partial->extension(), ".exe") << partial->filename();
      EXPECT_TRUE(partial->filename().string().starts_with("instalador-")) << partial->filename();
    }
    ASSERT_FALSE(installers().empty()) << cut;
    // The installer a finished update ran is also ours to remove.
    write_file(home_.local_dir() / "actualizacion/instalador-0123456789abcdef.exe", "MZ old");
    write_file(home_.local_dir() / "actualizacion/notas.txt", "not ours");
    Driver restarted(home_, environment());
    EXPECT_EQ(outcome(restarted.call("get_launcher_snapshot")), "ok");
    EXPECT_EQ(installers(), std::vector<fs::path>{home_.local_dir() / "actualizacion/notas.txt"}) << cut;
    // Removed so that the next round's check for a left-over partial file cannot be met by this
    // one.
    fs::remove(home_.local_dir() / "actualizacion/notas.txt");
    EXPECT_EQ(restarted.finish(), 0);
  }
  EXPECT_FALSE(runner_.started());
}

// What start-up removes from the installers' folder: our names only, never through a link.
TEST(InstallersFolderAtStart, OnlyOurExactNamesAreRemoved) {
  struct Case {
    std::string name;
    bool removed;
  };
  // A name is ours with exactly 16 lower-case hex digits and one of the two endings, .exe or
  // .descarga. The others each miss by one detail: too few or too many digits, upper case, a
  // second ending or none.
  const std::vector<Case> cases = {
      {"instalador-0123456789abcdef.exe", true},
      {"instalador-fedcba9876543210.descarga", true},
      {"instalador-00ff.exe", false},  // we always write 16 digits
      {"instalador-00ff.exe.bak", false},
      {"instalador-zz.exe", false},
      {"instalador-0123456789ABCDEF.exe", false},
      {"instalador-0123456789abcdef.exe.descarga", false},
      {"instalador-0123456789abcdef", false},
      {"instalador-0123456789abcdef0.exe", false},
      {"notas.txt", false},
  };
  TempHome home;
  const fs::path folder = home.local_dir() / "actualizacion";
  // Written before the launcher starts, as the removal happens at start-up.
  for (const auto& c : cases) write_file(folder / c.name, "MZ");
  Driver driver(home);
  EXPECT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  EXPECT_EQ(driver.finish(), 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
}

TEST(InstallersFolderAtStart, ALinkInItsPlaceIsNeverFollowed) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  TempHome home;
  const fs::path elsewhere = home.root() / "descargas-del-jugador";
  // Two of these names would be removed in a real folder, so their survival shows that the link
  // was not followed.
  const std::vector<std::string> names = {"instalador-00ff.exe", "instalador-0123456789abcdef.exe",
                                          "instalador-0123456789abcdef.descarga"};
  for (const auto& name : names) write_file(elsewhere / name, "MZ " + name);
  fs::create_directories(home.local_dir());
  fs::create_directory_symlink(elsewhere, home.local_dir() / "actualizacion");
  Driver driver(home);
  EXPECT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  EXPECT_EQ(driver.finish(), 0);
  for (const auto& name : names) EXPECT_EQ(read_file(elsewhere / name), "MZ " + name) << name;
  // The link is gone, not what it led to; a folder of our own is in its place.
  const auto status = fs::symlink_status(home.local_dir() / "actualizacion");
  // symlink_status looks at the entry itself; a plain status would report a directory for the link
  // as well.
  EXPECT_EQ(status.type(), fs::file_type::directory);
  EXPECT_TRUE(fs::is_empty(home.local_dir() / "actualizacion"));
}

TEST_F(LauncherUpdate, AnInstallNeverDownloadsThroughALinkedFolder) {
  QUENMAR_E2E_SKIP_UNDER_WINE("needs a Windows stand-in runner and symbolic links Wine shows as links");
  Driver driver(home_, environment());
  // Made after start-up, so that only the install itself can meet it.
  EXPECT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  fs::create_directories(home_.local_dir());
  const fs::path elsewhere = home_.root() / "otra";
  write_file(elsewhere / "instalador-00ff.exe", "MZ ajeno");
  write_file(elsewhere / "instalador-0123456789abcdef.exe", "MZ ajeno");
  std::error_code ignored;
  // Start-up may have made this folder, and the link cannot be created while something has its
  // name.
  fs::remove_all(home_.local_dir() / "actualizacion", ignored);
  fs::create_directory_symlink(elsewhere, home_.local_dir() / "actualizacion");
  Release r = release();
  r.artifact_size = r.artifact.size();
  publish(r);
  EXPECT_EQ(outcome(driver.call("check_launcher_update")), "ok");
  driver.send_raw(R"({"id": 99, "cmd": "install_launcher_update"})");
  // Drains the output until the launcher ends, as a successful install sends no answer.
  while (driver.next_line()) {
  }
  EXPECT_EQ(driver.finish(), 0);
  ASSERT_TRUE(eventually([&] { return runner_.started(); }));
  const std::string args = read_file(runner_.record.string() + ".args");
  EXPECT_EQ(fs::path(args.substr(0, args.find('\n'))).parent_path(), home_.local_dir() / "actualizacion");
  // The parent path above reads the same through a link, so the entry's own type is what shows
  // that a real folder took its place.
  EXPECT_EQ(fs::symlink_status(home_.local_dir() / "actualizacion").type(), fs::file_type::directory);
  EXPECT_EQ(read_file(elsewhere / "instalador-00ff.exe"), "MZ ajeno");
  EXPECT_EQ(read_file(elsewhere / "instalador-0123456789abcdef.exe"), "MZ ajeno");
  // Still just the two files written above: the download added nothing to the folder the link led
  // to.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quenmar::e2e
