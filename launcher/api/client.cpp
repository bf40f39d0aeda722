#include "quenmar/launcher/api/client.hpp"

#include <array>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::api {

namespace {

// The UTF-8 forms of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_unicode_white_space(std::string_view text) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        changed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        changed = true;
      }
    }
  }
  return text;
}

std::expected<HttpRequest, Failure> add_bearer(HttpRequest request, std::string_view token, std::size_t limit) {
  if (token.empty() || token.size() > limit) {
    return std::unexpected(Failure{});
  }
  std::string value = "Bearer ";
  value += token;
  if (!is_valid_header_value(value)) {
    return std::unexpected(Failure{});
  }
  request.set_sensitive_authorization(std::move(value));
  return request;
}

// One JSON text: no byte-order mark, no NUL, no object that repeats a key.
std::optional<nlohmann::json> parse_strict(std::string_view body) {
  auto value = security::parse_strict_json(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::expected<Url, Failure> parse_https_base_url(std::string_view text) {
  std::string candidate(trim_unicode_white_space(text));
  if (!candidate.ends_with('/')) {
    candidate.push_back('/');
  }
  auto url = Url::parse(candidate);
  if (!url) {
    return std::unexpected(Failure{});
  }
  const bool scheme_ok = url->scheme() == "https" || (url->scheme() == "http" && url->is_loopback_host());
  if (!scheme_ok || url->has_user() || url->has_password() || url->has_query() || url->has_fragment()) {
    return std::unexpected(Failure{});
  }
  return std::move(*url);
}

std::expected<DownloadClient, Failure> new_download_client(std::string_view base_url,
                                                           std::string_view launcher_version) {
  auto url = parse_https_base_url(base_url);
  if (!url) {
    return std::unexpected(Failure{});
  }
  auto http = HttpClient::create(download_profile(launcher_version, url->scheme() == "http"));
  if (!http) {
    return std::unexpected(Failure{});
  }
  return DownloadClient{std::move(*url), std::move(*http)};
}

std::expected<SecurityApiClient, SecurityApiError> new_security_api_client(std::string_view base_url,
                                                                           std::string_view launcher_version) {
  auto url = Url::parse(base_url);
  if (!url || url->scheme() != "https" || launcher_version.empty() || launcher_version.size() > 64) {
    return std::unexpected(SecurityApiError::Configuration);
  }
  auto http = HttpClient::create(api_profile(launcher_version));
  if (!http) {
    return std::unexpected(SecurityApiError::Configuration);
  }
  return SecurityApiClient{std::move(*url), std::string(launcher_version), std::move(*http)};
}

std::expected<HttpRequest, Failure> with_bearer(HttpRequest request, std::string_view token) {
  return add_bearer(std::move(request), token, kBearerMaxBytes);
}

std::expected<HttpRequest, Failure> with_long_bearer(HttpRequest request, std::string_view token) {
  return add_bearer(std::move(request), token, kLongBearerMaxBytes);
}

std::optional<ApiResponse> parse_api_response(std::string_view body) {
  auto value = parse_strict(body);
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  const auto success = value->find("success");
  if (success == value->end() || !success->is_boolean()) {
    return std::nullopt;
  }
  ApiResponse out;
  out.success = success->get<bool>();
  if (const auto data = value->find("data"); data != value->end() && !data->is_null()) {
    out.data = std::move(*data);
  }
  return out;
}

std::optional<ErrorResponse> parse_error_response(std::string_view body) {
  auto value = parse_strict(body);
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  const auto error = value->find("error");
  if (error == value->end() || !error->is_string()) {
    return std::nullopt;
  }
  return ErrorResponse{error->get<std::string>()};
}

}  // namespace quenmar::launcher::api
