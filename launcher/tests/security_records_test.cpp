/*
 * Checks what the launcher tells the security service: the JSON text of its records, the rules a
 * report must meet before it is built, how HTTP statuses and errors become codes, and the report
 * request itself. Most tests call pure functions on values from two small builders; refused
 * records and reports start from accepted values with one thing spoiled, so that a failure points
 * at one rule. The ReportRequest fixture goes further: it sets up logging in a temporary
 * directory, sends through a real client to a local server, then reads back what arrived and what
 * was logged. Logging must be set up before the first request. The measured server clock offset is
 * shared by the whole process, so teardown sets it again.
 */
#include "quenmar/launcher/api/security_records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "community_server/harness.hpp"
#include "quenmar/launcher/api/security_api_error.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::api {
namespace {

namespace fs = std::filesystem;

// Fifteen bytes stay zero and only the last is set, so uuid_of(1) prints as
// 00000000-0000-0000-0000-000000000001. Pass a non-zero value: uuid_of(0) would be the nil id,
// which both records and reports refuse.
Uuid uuid_of(std::uint8_t last) {
  Uuid id;
  id.bytes[15] = last;
  return id;
}

// This record has to pass validate_report_fields as it stands, because the refusal tests change
// one field of it and blame the result on that change. Its path, digest and rule id also appear
// literally in the JSON expectations, so a new value here needs a matching change there.
DetectionRecord valid_record() {
  DetectionRecord record;
  record.detection_id = uuid_of(1);
  record.category = DetectionCategory::BlockedHash;
  record.severity = DetectionSeverity::Critical;
  record.source = DetectionSource::PreLaunchScan;
  // Dereferenced without a check, so the literal must be a path that normalize_game_path accepts.
  record.path = *security::normalize_game_path("mods/x.asi");
  record.sha256 = std::string(64, 'a');
  record.rule_id = "rule.x";
  record.safe_summary = "Game file did not satisfy the signed security policy.";
  return record;
}

TEST(SecurityRecords, WriteCompactJsonWithKeysInOrder) {
  // Whole strings are compared instead of parsed JSON, since parsing would hide a change in key
  // order or added white space.
  EXPECT_EQ(write_session_start_request({"player-token", "1.0.18", 42}),
            R"({"playerIdentity":"player-token","launcherVersion":"1.0.18","manifestVersion":42})");
  // The bytes are printed in storage order as lower-case hex, with dashes after bytes 4, 6, 8 and
  // 10: 12 3e 45 67 becomes "123e4567-".
  Uuid id{{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00}};
  EXPECT_EQ(write_session_ref({id}), R"({"sessionId":"123e4567-e89b-12d3-a456-426614174000"})");

  // Empty optional fields must still be written, as null. Leaving the key out would change the
  // shape of the record.
  DetectionRecord bare = valid_record();
  bare.path.reset();
  bare.sha256.reset();
  bare.rule_id.reset();
  bare.category = DetectionCategory::RequiredEvidenceUnavailable;
  bare.source = DetectionSource::RuntimeMonitor;
  EXPECT_EQ(write_detection_record(bare),
            R"({"detectionId":"00000000-0000-0000-0000-000000000001","category":"REQUIRED_EVIDENCE_UNAVAILABLE",)"
            R"("severity":"CRITICAL","source":"RUNTIME_MONITOR","path":null,"sha256":null,"ruleId":null,)"
            R"("safeSummary":"Game file did not satisfy the signed security policy."})");

  // Processes is given twice and ahead of Manifest, yet the JSON must list MANIFEST and then
  // PROCESSES once: neither repeats nor the caller's order reach the text.
  auto report =
      build_session_report(id, "nonce", 3, {EvidenceKind::Processes, EvidenceKind::Manifest, EvidenceKind::Processes},
                           false, {valid_record()});
  ASSERT_TRUE(report) << report.error();
  std::string json = write_session_report(*report);
  // The text is cut just before the detections key, so the comparison covers the report's own
  // fields, down to the comma that follows "passed".
  EXPECT_EQ(json.substr(0, json.find("\"detections\"")),
            R"({"sessionId":"123e4567-e89b-12d3-a456-426614174000","sessionNonce":"nonce","sequence":3,)"
            R"("evidence":["MANIFEST","PROCESSES"],"passed":false,)");
  // One search string spans three neighbouring keys, so it proves their values and their order
  // together.
  EXPECT_NE(json.find(R"("path":"mods/x.asi","sha256":")" + std::string(64, 'a') + R"(","ruleId":"rule.x")"),
            std::string::npos);
}

TEST(SecurityRecords, ClientIntegrityRefusesAPathThatIsNotUnicode) {
  ClientIntegrity record{"/opt/quenmar/launcher",
                         std::string(64, 'f'),
                         "1.0.18",
                         "1.0.18",
                         {security::SignatureState::Unavailable, std::nullopt, std::nullopt}};
  EXPECT_EQ(write_client_integrity(record),
            R"({"executablePath":"/opt/quenmar/launcher","executableSha256":")" + std::string(64, 'f') +
                R"(","launcherVersion":"1.0.18","securityModuleVersion":"1.0.18",)"
                R"("signature":{"state":"UNAVAILABLE","publisher":null,"thumbprint":null}})");
  // The byte 0xFF occurs nowhere in valid UTF-8. The writer has to return an error here, because a
  // replaced character would name a different file.
  record.executable_path = "/opt/quenmar/\xff";
  EXPECT_EQ(write_client_integrity(record), std::unexpected(std::string("path contains invalid UTF-8 characters")));
}

TEST(SecurityRecords, ReportFieldRules) {
  struct Case {
    const char* name;
    std::function<void(DetectionRecord&)> change;
    bool valid;
  };
  // 238 letters and the two bytes of "é" make 240 bytes but 239 characters.
  const std::string accented_240 = std::string(238, 'a') + "\xC3\xA9";  // 240 bytes
  // Each limit has a case on both sides: 240 and 241 bytes of summary, 63 and 65 digits around the
  // 64 of a digest, 128 and 129 bytes of rule id. U+0085 is refused as a control character while
  // U+00A0, just past that range, is accepted. The lone C2 is a two-byte sequence cut in half.
  const Case cases[] = {
      {"as made", [](DetectionRecord&) {}, true},
      {"nil id", [](DetectionRecord& r) { r.detection_id = Uuid{}; }, false},
      {"empty summary", [](DetectionRecord& r) { r.safe_summary.clear(); }, false},
      {"240 bytes with an accent", [&](DetectionRecord& r) { r.safe_summary = accented_240; }, true},
      {"241 bytes", [](DetectionRecord& r) { r.safe_summary = std::string(241, 'a'); }, false},
      {"tab", [](DetectionRecord& r) { r.safe_summary = "a\tb"; }, false},
      {"line feed", [](DetectionRecord& r) { r.safe_summary = "a\nb"; }, false},
      {"DEL", [](DetectionRecord& r) { r.safe_summary = "a\x7f"; }, false},
      {"U+0085", [](DetectionRecord& r) { r.safe_summary = "a\xC2\x85"; }, false},
      {"U+00A0", [](DetectionRecord& r) { r.safe_summary = "a\xC2\xA0"; }, true},
      {"broken UTF-8", [](DetectionRecord& r) { r.safe_summary = "a\xC2"; }, false},
      {"no digest", [](DetectionRecord& r) { r.sha256.reset(); }, true},
      {"upper-case digest", [](DetectionRecord& r) { r.sha256 = std::string(64, 'F'); }, true},
      {"63 digits", [](DetectionRecord& r) { r.sha256 = std::string(63, 'a'); }, false},
      {"65 digits", [](DetectionRecord& r) { r.sha256 = std::string(65, 'a'); }, false},
      {"a g", [](DetectionRecord& r) { r.sha256 = std::string(63, 'a') + "g"; }, false},
      {"mixed rule id", [](DetectionRecord& r) { r.rule_id = "Rule-9.a:b_C"; }, true},
      {"128-byte rule id", [](DetectionRecord& r) { r.rule_id = std::string(128, 'r'); }, true},
      {"129-byte rule id", [](DetectionRecord& r) { r.rule_id = std::string(129, 'r'); }, false},
      {"empty rule id", [](DetectionRecord& r) { r.rule_id = ""; }, false},
      {"rule id with a space", [](DetectionRecord& r) { r.rule_id = "a b"; }, false},
      {"rule id with a slash", [](DetectionRecord& r) { r.rule_id = "a/b"; }, false},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one change from leaking into the next.
    DetectionRecord record = valid_record();
    c.change(record);
    EXPECT_EQ(validate_report_fields(record), c.valid) << c.name;
  }
}

TEST(SecurityRecords, ReportsThatMayNotBeBuilt) {
  const EvidenceSet files{EvidenceKind::GameFiles};
  // Thirty-two is the most a report may carry, and the copies share one detection id, so repeated
  // ids are no ground for refusal.
  std::vector<DetectionRecord> thirty_two(32, valid_record());
  EXPECT_TRUE(build_session_report(uuid_of(9), "n", 1, files, false, thirty_two));
  // A nonce of 256 bytes is the longest accepted, and a report that passed is valid with no
  // detections at all.
  EXPECT_TRUE(build_session_report(uuid_of(9), std::string(256, 'n'), 1, files, true, {}));

  // Placed second in its list, behind a good record, so a check that looked only at the first
  // detection would be caught.
  DetectionRecord bad = valid_record();
  bad.rule_id = "";
  struct Case {
    const char* name;
    Uuid id;
    std::string nonce;
    std::uint64_t sequence;
    EvidenceSet evidence;
    bool passed;
    std::vector<DetectionRecord> detections;
  };
  const Case cases[] = {
      {"nil session", Uuid{}, "n", 1, files, true, {}},
      {"empty nonce", uuid_of(9), "", 1, files, true, {}},
      {"257-byte nonce", uuid_of(9), std::string(257, 'n'), 1, files, true, {}},
      {"sequence 0", uuid_of(9), "n", 0, files, true, {}},
      {"no evidence", uuid_of(9), "n", 1, {}, true, {}},
      {"33 detections", uuid_of(9), "n", 1, files, false, std::vector<DetectionRecord>(33, valid_record())},
      {"passed with a detection", uuid_of(9), "n", 1, files, true, {valid_record()}},
      {"a bad detection", uuid_of(9), "n", 1, files, false, {valid_record(), bad}},
  };
  for (const auto& c : cases) {
    auto built = build_session_report(c.id, c.nonce, c.sequence, c.evidence, c.passed, c.detections);
    // Asserted, not merely expected, because error() may only be read when the result holds one.
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error(), "SESSION_REPORT_INVALID") << c.name;
  }
}

TEST(SecurityApiStatus, StatusesAndCodes) {
  // No error stands for success. The pairs 199/200, 299/300 and 599/600 sit on the edges: 2xx
  // succeeds, the 5xx samples mean Unavailable, and the other samples, 600 among them, mean
  // Rejected.
  const std::pair<std::uint16_t, std::optional<SecurityApiError>> cases[] = {
      {200, std::nullopt},
      {299, std::nullopt},
      {199, SecurityApiError::Rejected},
      {300, SecurityApiError::Rejected},
      {404, SecurityApiError::Rejected},
      {409, SecurityApiError::Rejected},
      {500, SecurityApiError::Unavailable},
      {599, SecurityApiError::Unavailable},
      {600, SecurityApiError::Rejected},
  };
  for (auto [status, expected] : cases) {
    auto result = check_security_status(status);
    EXPECT_EQ(result.has_value(), !expected.has_value()) << status;
    // When the two sides disagree the check above has already reported it; reading error() from a
    // success would be undefined.
    if (expected && !result) {
      EXPECT_EQ(result.error(), *expected) << status;
    }
  }

  EXPECT_EQ(security_api_error_text(SecurityApiError::Configuration), "SECURITY_API_CONFIGURATION_INVALID");
  EXPECT_EQ(security_api_error_text(SecurityApiError::Unavailable), "SECURITY_SERVER_UNAVAILABLE");
  EXPECT_EQ(security_api_error_text(SecurityApiError::Rejected), "SECURITY_SESSION_REJECTED");
  EXPECT_EQ(security_api_error_text(SecurityApiError::InvalidResponse), "SECURITY_RESPONSE_INVALID");
  // The client is turned down while it is being made, so nothing has to listen on port 1.
  auto plain = security_api_error_code(new_security_api_client("http://127.0.0.1:1", "1.0.18"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "SECURITY_API_CONFIGURATION_INVALID");

  using Kind = SecuritySessionError::Kind;
  // Errors carried over from the client share one text, while the log form below keeps which one
  // it was.
  for (auto carried : {SecurityApiError::Rejected, SecurityApiError::Unavailable}) {
    EXPECT_EQ(security_session_error_text(SecuritySessionError::from(carried)), "SECURITY_SESSION_FAILED");
  }
  EXPECT_EQ(security_session_error_log(SecuritySessionError::from(SecurityApiError::Unavailable)),
            "Client(Unavailable)");
  EXPECT_EQ(security_session_error_text({Kind::InvalidSession}), "SECURITY_SESSION_INVALID");
  EXPECT_EQ(security_session_error_text({Kind::InvalidAuthorization}), "LAUNCH_AUTHORIZATION_EXPIRED");
  EXPECT_EQ(security_session_error_text({Kind::NotVerified}), "GAME_NOT_VERIFIED");
  EXPECT_EQ(security_session_error_log({Kind::NotVerified}), "NotVerified");
}

// The report request against the stand-in server, and what the calls log.
class ReportRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/quenmar-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    log_root = pattern;
    app = std::make_unique<testing::FakeApp>(log_root);
    auto record = logging::init_logging(*app);
    ASSERT_TRUE(record) << record.error().message;
    // Held by the fixture so that the logging guard outlives SetUp and stays in place until
    // log_lines or the end of the test.
    logging_record = std::move(*record);
  }
  void TearDown() override {
    // Feeding in the present time as a Date header brings the offset back near zero. Otherwise the
    // two hours learned from a scripted answer would stay for later tests in the same process.
    clock::observe_date_header(clock::format_http_date(std::chrono::floor<std::chrono::seconds>(clock::utc_now())));
    // Logging is reset before its directory is removed, and so that the next SetUp can start it
    // again in a new one.
    logging::reset_for_tests();
    fs::remove_all(log_root);
  }

  std::vector<nlohmann::json> log_lines() {
    // The guard is dropped before the files are opened, so call this after the last request whose
    // entries matter.
    logging_record.guard.reset();
    std::vector<nlohmann::json> lines;
    for (const auto& entry : fs::recursive_directory_iterator(log_root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      // Every line has to be a complete JSON value; parse throws on anything else, which fails the
      // test.
      for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }

  // The defaults make a request that is accepted, and callers override just the part under test.
  // The report says it did not pass because it carries a detection, and the two may not be
  // combined otherwise.
  std::expected<void, SecurityApiError> send(const SecurityApiClient& client, std::string bearer = "bearer-1",
                                             std::uint64_t sequence = 1) {
    return send_session_report(client, bearer, uuid_of(7), "nonce-1", sequence, {EvidenceKind::GameFiles}, false,
                               {valid_record()});
  }

  fs::path log_root;
  std::unique_ptr<testing::FakeApp> app;
  logging::LoggingRecord logging_record;
};

TEST_F(ReportRequest, PostsTheReportAndJudgesTheAnswer) {
  // The three answers are used in order, one for each POST. Two of them shift the Date header, by
  // one hour and by two.
  nlohmann::json script = {{"routes",
                            {{{"method", "POST"},
                              {"path", "/api/security/report"},
                              {"responses",
                               {{{"status", 200}},
                                {{"status", 401}, {"date", {{"offsetSeconds", 3600}}}},
                                {{"status", 503}, {"date", {{"offsetSeconds", 7200}}}}}}}}}};
  auto server = peers::CommunityServer::start(script);
  ASSERT_TRUE(server) << server.error();
  auto client = new_security_api_client((*server)->url(), "1.0.18");
  ASSERT_TRUE(client);

  EXPECT_TRUE(send(*client));
  // A refused answer still teaches the clock: the offset read next comes from the Date header of
  // this 401.
  EXPECT_EQ(send(*client).error(), SecurityApiError::Rejected);
  // The Date header counts whole seconds, so a second may tick between the server's stamp and our reading.
  EXPECT_NEAR(static_cast<double>(clock::server_clock_offset()), 3600.0, 1.0);
  EXPECT_EQ(send(*client).error(), SecurityApiError::Unavailable);
  // A later header replaces the earlier offset and is not added to it, so 7200 is expected and not
  // 10800.
  EXPECT_NEAR(static_cast<double>(clock::server_clock_offset()), 7200.0, 1.0);

  auto requests = (*server)->requests_to("/api/security/report");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer bearer-1");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  // The server records the body as text, so it needs a parse of its own.
  auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["sessionId"], uuid_of(7).to_string());
  EXPECT_EQ(body["sequence"], 1);
  EXPECT_EQ(body["evidence"], nlohmann::json::array({"GAME_FILES"}));
  EXPECT_EQ(body["detections"].size(), 1u);

  // Refused before anything is sent.
  EXPECT_EQ(send(*client, std::string(257, 'b')).error(), SecurityApiError::Configuration);
  EXPECT_EQ(send(*client, "").error(), SecurityApiError::Configuration);
  // Sequence 0 is what build_session_report refuses; through the request it surfaces as a
  // Configuration error.
  EXPECT_EQ(send(*client, "bearer-1", 0).error(), SecurityApiError::Configuration);
  EXPECT_EQ((*server)->requests_to("/api/security/report").size(), 3u);

  int refused = 0;
  for (const auto& line : log_lines()) {
    if (line["fields"]["message"] != "security API refused the request") continue;
    EXPECT_EQ(line["level"], "WARN");
    EXPECT_EQ(line["target"], "quenmar_launcher::api::client");
    // The counter is read before it is raised: the first matching entry compares with 401, the
    // next with 503.
    EXPECT_EQ(line["fields"]["status"], refused++ == 0 ? 401 : 503);
  }
  // Neither the 200 answer nor the three requests turned down locally may write this entry.
  EXPECT_EQ(refused, 2);
}

TEST_F(ReportRequest, NoAnswerIsUnavailable) {
  std::string url;
  {
    // An empty script is enough, as only the address is wanted. The url is declared outside the
    // block so that it outlives the server.
    auto server = peers::CommunityServer::start(nlohmann::json::object());
    ASSERT_TRUE(server) << server.error();
    url = (*server)->url();
  }  // stopped: the port refuses connections now
  auto client = new_security_api_client(url, "1.0.18");
  ASSERT_TRUE(client);
  EXPECT_EQ(send(*client).error(), SecurityApiError::Unavailable);

  auto lines = log_lines();
  auto unreachable = std::find_if(lines.begin(), lines.end(), [](const nlohmann::json& line) {
    return line["fields"]["message"] == "security API unreachable";
  });
  ASSERT_NE(unreachable, lines.end());
  // A refused connection must be logged as a failure to connect, not as a deadline that ran out.
  EXPECT_EQ((*unreachable)["fields"]["timeout"], false);
  EXPECT_EQ((*unreachable)["fields"]["connect"], true);
}

}  // namespace
}  // namespace quenmar::launcher::api
