#include "quenmar/launcher/api/client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"
#include "community_server/harness.hpp"

namespace api = quenmar::launcher::api;
using nlohmann::json;
using quenmar::peers::CommunityServer;

// ---- downloads base URLs -------------------------------------------------------------------

TEST(DownloadBaseUrl, NormalisesAndResolvesInsideTheFolder) {
  struct Case {
    const char* text;
    const char* base;
  };
  for (const Case& c : {
           Case{"https://descargas.example.com/juego", "https://descargas.example.com/juego/"},
           Case{"https://descargas.example.com/juego/", "https://descargas.example.com/juego/"},
           Case{"  https://descargas.example.com/juego/\r\n", "https://descargas.example.com/juego/"},
           Case{"\xC2\xA0\xE3\x80\x80https://descargas.example.com/juego\xE2\x80\xA8",
                "https://descargas.example.com/juego/"},
           Case{"HTTPS://Descargas.Example.COM:443/juego", "https://descargas.example.com/juego/"},
           Case{"https://descargas.example.com:8443/a/../juego", "https://descargas.example.com:8443/juego/"},
           Case{"https://descargas.example.com", "https://descargas.example.com/"},
       }) {
    SCOPED_TRACE(c.text);
    auto url = api::parse_https_base_url(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), c.base);
  }
  auto url = api::parse_https_base_url("https://descargas.example.com/juego");
  EXPECT_EQ(url->join("juego.json")->str(), "https://descargas.example.com/juego/juego.json");
  EXPECT_EQ(url->join("objetos/ab12")->str(), "https://descargas.example.com/juego/objetos/ab12");
}

TEST(DownloadBaseUrl, PlainHttpOnlyForLoopbackAndNothingExtra) {
  struct Case {
    const char* text;
    bool accepted;
  };
  for (const Case& c : {
           Case{"http://localhost:8080/juego/", true},
           Case{"http://LOCALHOST/juego/", true},
           Case{"http://127.0.0.1:1/juego", true},
           Case{"http://[::1]:9000/juego", true},
           Case{"http://127.0.0.2/juego/", false},
           Case{"http://descargas.example.com/juego/", false},
           Case{"http://localhost.example.com/juego/", false},
           Case{"ftp://localhost/juego/", false},
           Case{"file:///juego/", false},
           Case{"https://user@descargas.example.com/juego/", false},
           Case{"https://:secret@descargas.example.com/juego/", false},
           Case{"https://descargas.example.com/juego/?v=1", false},
           Case{"https://descargas.example.com/juego?", false},
           Case{"https://descargas.example.com/juego#top", false},
           Case{"juego/", false},
           Case{"", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(api::parse_https_base_url(c.text).has_value(), c.accepted);
  }
}

TEST(DownloadClient, PlainHttpIsAllowedExactlyForAnHttpBase) {
  auto https = api::new_download_client("https://descargas.example.com/juego", "1.0.18");
  ASSERT_TRUE(https);
  EXPECT_FALSE(https->http.profile().allow_plain_http);
  EXPECT_EQ(https->http.profile().max_redirects, 3u);
  EXPECT_EQ(https->http.profile().user_agent, "Quenmar-Launcher/1.0.18");

  auto loopback = api::new_download_client("http://localhost:8080/juego", "1.0.18");
  ASSERT_TRUE(loopback);
  EXPECT_TRUE(loopback->http.profile().allow_plain_http);

  // Any version text that can stand in a header will do; a line break cannot.
  EXPECT_TRUE(api::new_download_client("https://d.example.com/", ""));
  EXPECT_TRUE(api::new_download_client("https://d.example.com/", std::string(200, '9')));
  EXPECT_FALSE(api::new_download_client("https://d.example.com/", "1.0.18\r\nX-Evil: 1"));
  EXPECT_FALSE(api::new_download_client("http://d.example.com/", "1.0.18"));
}

TEST(DownloadClient, LoopbackHttpBaseFetchesInsideItsFolder) {
  CommunityServer::Options plain;
  plain.plain_http = true;
  auto server = CommunityServer::start(
      {{"routes", json::array({{{"path", "/juego/juego.json"}, {"response", {{"body", "{}"}}}}})}}, plain);
  ASSERT_TRUE(server) << server.error();
  auto client = api::new_download_client((*server)->url() + "/juego", "1.0.18");
  ASSERT_TRUE(client);
  auto response = client->http.send(client->http.get(*client->resolve("juego.json")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(*response->read_body(100), "{}");
}

TEST(Profiles, TestBuildScalesTimeoutsFromTheEnvironment) {
  if (!quenmar::launcher::api::test_endpoints()) GTEST_SKIP() << "a release build has no scale";
  setenv("QUENMAR_TEST_TIMEOUT_SCALE", "0.1", 1);
  quenmar::launcher::load_test_settings();
  const auto scaled_download = api::download_profile("1.0.18", false).timeouts;
  const auto scaled_api = api::api_profile("1.0.18").timeouts;
  setenv("QUENMAR_TEST_TIMEOUT_SCALE", "7", 1);  // only shrinking is allowed
  quenmar::launcher::load_test_settings();
  const auto full = api::download_profile("1.0.18", false).timeouts;
  unsetenv("QUENMAR_TEST_TIMEOUT_SCALE");
  quenmar::launcher::load_test_settings();

  EXPECT_EQ(scaled_download.connect, std::chrono::milliseconds(1000));
  EXPECT_EQ(scaled_download.read, std::chrono::milliseconds(3000));
  EXPECT_FALSE(scaled_download.overall);
  EXPECT_EQ(scaled_api.connect, std::chrono::milliseconds(500));
  EXPECT_EQ(scaled_api.overall, std::chrono::milliseconds(1500));
  EXPECT_FALSE(scaled_api.read);
  EXPECT_EQ(full.read, std::chrono::milliseconds(30000));
}

// ---- the security API client ----------------------------------------------------------------

TEST(SecurityApiClient, HttpsOnlyAndAVersionOfOneTo64Bytes) {
  struct Case {
    std::string base;
    std::string version;
    bool accepted;
  };
  for (const Case& c : {
           Case{"https://seguridad.example.com", "1.0.18", true},
           Case{"http://localhost:8443", "1.0.18", false},
           Case{"http://127.0.0.1:8443", "1.0.18", false},
           Case{"not a url", "1.0.18", false},
           Case{"https://seguridad.example.com", "", false},
           Case{"https://seguridad.example.com", "1", true},
           Case{"https://seguridad.example.com", std::string(64, '1'), true},
           Case{"https://seguridad.example.com", std::string(65, '1'), false},
       }) {
    SCOPED_TRACE(c.base + " " + c.version);
    auto client = api::new_security_api_client(c.base, c.version);
    EXPECT_EQ(client.has_value(), c.accepted);
    if (!client) {
      EXPECT_EQ(client.error(), api::SecurityApiError::Configuration);
    }
  }
}

TEST(SecurityApiClient, KeepsItsBaseAndApiPathsReplaceIt) {
  auto client = api::new_security_api_client("https://seguridad.example.com/v1", "1.0.18");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url.str(), "https://seguridad.example.com/v1");
  EXPECT_EQ(client->launcher_version, "1.0.18");
  EXPECT_EQ(client->resolve("/api/security/report")->str(), "https://seguridad.example.com/api/security/report");
  const auto& profile = client->http.profile();
  EXPECT_EQ(profile.max_redirects, 0u);
  EXPECT_FALSE(profile.allow_plain_http);
  EXPECT_EQ(profile.timeouts.connect, api::kApiTimeouts.connect);
  EXPECT_EQ(profile.timeouts.overall, api::kApiTimeouts.overall);
  EXPECT_FALSE(profile.timeouts.read);
}

// ---- bearer tokens --------------------------------------------------------------------------

TEST(Bearer, LengthLimitsAndHeaderBytes) {
  const auto request = [] { return api::HttpRequest(api::Method::Post, *api::Url::parse("https://s.example.com/")); };
  struct Case {
    std::string token;
    bool long_form;
    bool accepted;
  };
  for (const Case& c : {
           Case{std::string(256, 'a'), false, true},
           Case{std::string(257, 'a'), false, false},
           Case{"", false, false},
           Case{std::string(8192, 'a'), true, true},
           Case{std::string(8193, 'a'), true, false},
           Case{"", true, false},
           Case{"ab\tcd", false, true},
           Case{"contraseña-ñ", false, true},
           Case{"ab\ncd", false, false},
           Case{"ab\rcd", false, false},
           Case{"ab\x7f"
                "cd",
                false, false},
           Case{std::string("ab\0cd", 5), true, false},
       }) {
    SCOPED_TRACE(c.token.size());
    auto result = c.long_form ? api::with_long_bearer(request(), c.token) : api::with_bearer(request(), c.token);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (result) {
      EXPECT_TRUE(result->has_authorization());
    }
  }
}

// ---- reply envelopes of the accounts API ------------------------------------------------------

TEST(ApiEnvelopes, ApiResponse) {
  auto ok = api::parse_api_response(R"({"success":true,"data":{"username":"Juan"},"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success);
  EXPECT_EQ((*ok->data)["username"], "Juan");

  auto no_data = api::parse_api_response(" {\"success\":false,\"data\":null}\n");
  ASSERT_TRUE(no_data);
  EXPECT_FALSE(no_data->success);
  EXPECT_FALSE(no_data->data);
  EXPECT_FALSE(api::parse_api_response(R"({"success":true})")->data);

  for (const char* bad : {
           R"({"data":{}})",
           R"({"success":"true","data":{}})",
           R"({"success":true,"success":false})",
           R"({"success":true,"data":{"a":1,"a":2}})",
           "\xEF\xBB\xBF{\"success\":true}",
           R"({"success":true} x)",
           R"([true])",
           "",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(api::parse_api_response(bad));
  }
}

TEST(ApiEnvelopes, ErrorResponse) {
  EXPECT_EQ(api::parse_error_response(R"({"error":"NAME_CASE","detail":"x"})")->error, "NAME_CASE");
  EXPECT_EQ(api::parse_error_response(R"({"error":""})")->error, "");
  for (const char* bad : {R"({"error":5})", R"({})", R"(<html>busy</html>)", R"({"error":"A","error":"B"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(api::parse_error_response(bad));
  }
}
