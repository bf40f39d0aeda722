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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

extern char** environ;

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
    std::string pattern = (std::filesystem::temp_directory_path() / "quenmar-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot create a temporary folder");
    }
    std::unique_ptr<CommunityServer> server(new CommunityServer(pattern));
    std::ofstream(server->dir_ / "script.json") << script.dump(2);

    std::vector<std::string> args{executable().string(),
                                  "--script",
                                  (server->dir_ / "script.json").string(),
                                  "--log",
                                  (server->dir_ / "requests.jsonl").string(),
                                  "--port-file",
                                  (server->dir_ / "address").string()};
    if (options.plain_http) args.push_back("--http");
    if (!options.cert.empty()) {
      args.insert(args.end(), {"--cert", options.cert.string(), "--key", options.key.string()});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&server->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      server->pid_ = -1;
      return std::unexpected("cannot start " + args[0]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(server->dir_ / "address");
      if (std::getline(in, server->url_) && !server->url_.empty()) {
        return server;
      }
      int status = 0;
      if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        return std::unexpected("the server ended at start (see its standard error)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected("the server did not start within 20 s");
  }

  CommunityServer(const CommunityServer&) = delete;
  CommunityServer& operator=(const CommunityServer&) = delete;
  ~CommunityServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // "https://127.0.0.1:<port>" (or http with plain_http).
  const std::string& url() const { return url_; }
  std::string port() const { return url_.substr(url_.rfind(':') + 1); }

  // Every request received so far, oldest first (see README.md for the fields).
  nlohmann::json requests() const {
    nlohmann::json out = nlohmann::json::array();
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

  // Replaces the script of the running server (through POST /_control/script, which also
  // empties the request log). For answers that must name the server's own address, which is
  // known only once it listens. Uses libcurl: a test calling it links CURL::libcurl. Files a
  // script names are read relative to the server's working folder, so use absolute paths.
  std::expected<void, std::string> replace_script(const nlohmann::json& script) const {
    const std::string body = script.dump();
    const std::string ca = (certs_dir() / "ca.pem").string();
    const std::string url = url_ + "/_control/script";
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected("curl_easy_init failed");
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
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
  explicit CommunityServer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  std::string url_;
  pid_t pid_ = -1;
};

}  // namespace quenmar::peers
