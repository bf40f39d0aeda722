// Starts the stand-in community server from a GoogleTest test and stops it again.
//
//   auto server = quenmar::peers::CommunityServer::start(script);   // nlohmann::json script
//   ASSERT_TRUE(server) << server.error();
//   ... requests to server->url() ...
//   nlohmann::json log = server->requests();                         // the request log
//
// Needs QUENMAR_BINARY_DIR (every test target has it) and the server built first: the
// server's CMakeLists adds that dependency for the launcher tests that use it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "peer_process.hpp"

namespace quenmar::peers {

struct CommunityServerOptions {
  bool plain_http = false;
  // Another certificate and key than the test authority's server certificate.
  std::filesystem::path cert;
  std::filesystem::path key;
};

class CommunityServer {
 public:
  using Options = CommunityServerOptions;

  static std::filesystem::path executable() {
    return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/community_server/quenmar-community-server";
  }
  static std::filesystem::path certs_dir() { return std::filesystem::path(QUENMAR_SOURCE_DIR) / "tests/peers/certs"; }

  static std::expected<std::unique_ptr<CommunityServer>, std::string> start(const nlohmann::json& script,
                                                                            Options options = {}) {
    PeerStart how{
        .executable = executable(), .name = "server", .folder_prefix = "quenmar-server", .log_file = "requests.jsonl"};
    if (options.plain_http) how.extra_args.push_back("--http");
    if (!options.cert.empty()) {
      how.extra_args.insert(how.extra_args.end(), {"--cert", options.cert.string(), "--key", options.key.string()});
    }
    auto process = PeerProcess::start(script, how);
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<CommunityServer>(new CommunityServer(std::move(*process)));
  }

  // "https://127.0.0.1:<port>" (or http with plain_http).
  const std::string& url() const { return process_->address(); }
  std::string port() const { return url().substr(url().rfind(':') + 1); }

  // Every request received so far, oldest first (see README.md for the fields).
  nlohmann::json requests() const { return process_->log(); }

  // Replaces the script of the running server (through POST /_control/script, which also
  // empties the request log). For answers that must name the server's own address, which is
  // known only once it listens. Uses libcurl: a test calling it links CURL::libcurl. Files a
  // script names are read relative to the server's working folder, so use absolute paths.
  std::expected<void, std::string> replace_script(const nlohmann::json& script) const {
    const std::string body = script.dump();
    const std::string ca = (certs_dir() / "ca.pem").string();
    const std::string url = this->url() + "/_control/script";
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected("curl_easy_init failed");
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, size * n);
          return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // The server answers at once; no "Expect: 100-continue" round for a large script.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::unexpected(std::string("cannot reach the server: ") + curl_easy_strerror(rc));
    if (status != 200) {
      return std::unexpected("the server refused the script (status " + std::to_string(status) + "): " + answer);
    }
    return {};
  }

  // The requests to one path.
  nlohmann::json requests_to(const std::string& path) const {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  explicit CommunityServer(std::unique_ptr<PeerProcess> process) : process_(std::move(process)) {}

  std::unique_ptr<PeerProcess> process_;
};

}  // namespace quenmar::peers
