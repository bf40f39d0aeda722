// Absolute URLs as the launcher addresses its servers: parsed with curl's URL API and brought
// into one normal form (scheme and host in lower case, a default port dropped, dot segments
// removed, an empty path written "/"), so that the checks on scheme and host compare like with
// like.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher::api {

struct UrlError {
  std::string reason;
};

class Url {
 public:
  // Parses an absolute URL. Like a browser, it drops control characters and spaces at both
  // ends and tabs and line breaks anywhere; nothing else is trimmed or added.
  static std::expected<Url, UrlError> parse(std::string_view text);

  // Resolves a reference against this URL (RFC 3986): "/api/x" replaces the whole path,
  // "juego.json" lands inside the folder that the path ends in.
  std::expected<Url, UrlError> join(std::string_view reference) const;

  // The normal form.
  const std::string& str() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // As written in the URL: "[::1]" for an IPv6 address.
  const std::string& host() const { return host_; }
  // Only when it is not the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& path() const { return path_; }
  bool has_user() const { return has_user_; }
  bool has_password() const { return has_password_; }
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }

  // "localhost", "127.0.0.1" or "[::1]".
  bool is_loopback_host() const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  Url() = default;
  static std::expected<Url, UrlError> from_curl(void* handle, std::string_view raw);

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool has_user_ = false;
  bool has_password_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

}  // namespace quenmar::launcher::api
