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
    PeerStart how{.executable = executable(), .name = "server", .folder_prefix = "quenmar-server",
                  .log_file = "requests.jsonl"};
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
