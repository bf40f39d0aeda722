#include "quenmar/launcher/api/url.hpp"

#include <curl/curl.h>

namespace quenmar::launcher::api {

namespace {

struct UrlHandle {
  CURLU* h;
  explicit UrlHandle(CURLU* handle) : h(handle) {}
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(h); }
};

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

// What a browser drops before parsing: C0 controls and spaces at the ends, tabs and line
// breaks anywhere.
std::string browser_clean(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The flags of every parse: any scheme parses (the callers decide which they accept), and
// characters a URL may not hold raw are percent-encoded rather than refused.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

}  // namespace

std::expected<Url, UrlError> Url::parse(std::string_view text) {
  const std::string cleaned = browser_clean(text);
  for (const char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return std::unexpected(UrlError{"control character"});
    }
  }
  UrlHandle handle(curl_url());
  if (handle.h == nullptr) {
    return std::unexpected(UrlError{"out of memory"});
  }
  if (curl_url_set(handle.h, CURLUPART_URL, cleaned.c_str(), kParseFlags) != CURLUE_OK) {
    return std::unexpected(UrlError{"not an absolute URL"});
  }
  return from_curl(handle.h, cleaned);
}

std::expected<Url, UrlError> Url::join(std::string_view reference) const {
  const std::string cleaned = browser_clean(reference);
  UrlHandle handle(curl_url());
  if (handle.h == nullptr) {
    return std::unexpected(UrlError{"out of memory"});
  }
  if (curl_url_set(handle.h, CURLUPART_URL, text_.c_str(), kParseFlags) != CURLUE_OK ||
      curl_url_set(handle.h, CURLUPART_URL, cleaned.c_str(), kParseFlags) != CURLUE_OK) {
    return std::unexpected(UrlError{"reference does not resolve"});
  }
  return from_curl(handle.h, cleaned);
}

std::expected<Url, UrlError> Url::from_curl(void* raw_handle, std::string_view raw) {
  auto* h = static_cast<CURLU*>(raw_handle);
  Url url;
  auto scheme = get_part(h, CURLUPART_SCHEME);
  auto host = get_part(h, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) {
    return std::unexpected(UrlError{"no host"});
  }
  for (char& c : *scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char c : *host) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      // International names would need the IDNA mapping, which our servers never use.
      return std::unexpected(UrlError{"non-ASCII host"});
    }
  }
  for (char& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (curl_url_set(h, CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) {
    return std::unexpected(UrlError{"invalid host"});
  }

  if (auto port = get_part(h, CURLUPART_PORT)) {
    unsigned long number = 0;
    for (const char c : *port) {
      if (c < '0' || c > '9') return std::unexpected(UrlError{"invalid port"});
      number = number * 10 + static_cast<unsigned long>(c - '0');
      if (number > 65535) return std::unexpected(UrlError{"invalid port"});
    }
    const bool is_default = (*scheme == "https" && number == 443) || (*scheme == "http" && number == 80);
    if (is_default) {
      curl_url_set(h, CURLUPART_PORT, nullptr, 0);
    } else {
      url.port_ = static_cast<std::uint16_t>(number);
    }
  }

  // An empty user name or password is no user name or password at all.
  if (auto user = get_part(h, CURLUPART_USER); user && !user->empty()) {
    url.has_user_ = true;
  }
  if (auto password = get_part(h, CURLUPART_PASSWORD); password && !password->empty()) {
    url.has_password_ = true;
  }
  if (!url.has_user_ && !url.has_password_) {
    curl_url_set(h, CURLUPART_USER, nullptr, 0);
    curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
  }
  // A '?' or '#' anywhere in the text starts a query or a fragment, even an empty one,
  // which curl would silently drop.
  url.has_query_ = get_part(h, CURLUPART_QUERY).has_value() || raw.find('?') != std::string_view::npos;
  url.has_fragment_ = get_part(h, CURLUPART_FRAGMENT).has_value() || raw.find('#') != std::string_view::npos;

  auto text = get_part(h, CURLUPART_URL);
  auto path = get_part(h, CURLUPART_PATH);
  if (!text || !path) {
    return std::unexpected(UrlError{"cannot be written"});
  }
  url.text_ = std::move(*text);
  url.scheme_ = std::move(*scheme);
  url.host_ = std::move(*host);
  url.path_ = path->empty() ? "/" : std::move(*path);
  return url;
}

bool Url::is_loopback_host() const { return host_ == "localhost" || host_ == "127.0.0.1" || host_ == "[::1]"; }

}  // namespace quenmar::launcher::api
