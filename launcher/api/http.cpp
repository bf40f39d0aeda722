#include "quenmar/launcher/api/http.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/platform/socket_calls.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/shell/tls_trust.hpp"

namespace quenmar::launcher::api {

namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::chrono::milliseconds scale_ms(std::chrono::milliseconds value, double factor) {
  const auto scaled = static_cast<long long>(static_cast<double>(value.count()) * factor);
  return std::chrono::milliseconds(std::max<long long>(scaled, 1));
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace detail {

// One easy handle in a multi handle of its own. The multi handle owns the connection cache,
// so a pair handed back to the client's pool keeps its connection for the next request.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool attached = false;

  // Per request.
  std::string request_body;
  std::vector<Header> headers;
  bool location_seen = false;
  bool head_done = false;
  long status = 0;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string pending;
  bool paused = false;
  bool connected = false;
  bool read_timed_out = false;
  unsigned max_redirects = 0;
  std::optional<std::chrono::milliseconds> read_timeout;
  Clock::time_point last_data{};
  std::chrono::milliseconds poll_interval{50};

  Transfer() {
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    detach();
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }

  void reset_request_state() {
    if (header_list != nullptr) {
      curl_slist_free_all(header_list);
      header_list = nullptr;
    }
    request_body.clear();
    headers.clear();
    location_seen = false;
    head_done = false;
    status = 0;
    done = false;
    result = CURLE_OK;
    pending.clear();
    paused = false;
    connected = false;
    read_timed_out = false;
  }

  // Runs the transfer until `ready` holds or it has ended.
  template <typename Ready>
  void drive(Ready ready) {
    while (!done && !ready()) {
      int running = 0;
      {
        const platform::SocketCall call;
        curl_multi_perform(multi, &running);
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || ready()) {
        break;
      }
      const platform::SocketCall call;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(poll_interval.count()), nullptr);
    }
  }

  TransportError error() const {
    TransportError e;
    e.message = curl_easy_strerror(result);
    switch (result) {
      case CURLE_ABORTED_BY_CALLBACK:
        if (read_timed_out) {
          e.kind = TransportErrorKind::Timeout;
          e.timeout = true;
          e.connect = !connected;
          e.message = "no data from the server within the read time-out";
        }
        break;
      case CURLE_OPERATION_TIMEDOUT:
        e.kind = TransportErrorKind::Timeout;
        e.timeout = true;
        e.connect = !connected;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        e.kind = TransportErrorKind::Connect;
        e.connect = true;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        e.kind = TransportErrorKind::Tls;
        e.connect = true;
        break;
      case CURLE_TOO_MANY_REDIRECTS: e.kind = TransportErrorKind::TooManyRedirects; break;
      case CURLE_UNSUPPORTED_PROTOCOL: e.kind = TransportErrorKind::SchemeRefused; break;
      case CURLE_SEND_ERROR: e.kind = TransportErrorKind::Send; break;
      case CURLE_RECV_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_BAD_CONTENT_ENCODING: e.kind = TransportErrorKind::Receive; break;
      default: break;
    }
    return e;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->connected = true;
    if (t->head_done) {
      t->last_data = Clock::now();
      return length;  // trailers of a chunked body
    }
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      t->location_seen = false;
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) {
        return length;  // interim response; the real one follows
      }
      // The read time-out runs from the start of a request to its whole head: single header
      // lines do not restart it, or a server could hold the request open line by line.
      if (t->max_redirects > 0 && code >= 300 && code < 400 && t->location_seen) {
        // curl follows this one (or fails on too many); the next hop is a request of its own
        // and may connect anew.
        t->last_data = Clock::now();
        t->connected = false;
        return length;
      }
      t->last_data = Clock::now();
      t->status = code;
      t->head_done = true;
      return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      Header h{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))};
      if (iequals(h.name, "Location")) {
        t->location_seen = true;
      }
      t->headers.push_back(std::move(h));
    }
    return length;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->last_data = Clock::now();
    t->head_done = true;
    if (!t->pending.empty()) {
      // The reader has not taken the last piece yet: curl keeps this one until resumed.
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->pending.assign(data, length);
    return length;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->read_timeout && Clock::now() - t->last_data > *t->read_timeout) {
      t->read_timed_out = true;
      return 1;
    }
    return 0;
  }

  static int on_prereq(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
  }
};

struct ClientShared {
  Profile profile;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> idle;

  std::unique_ptr<Transfer> acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    auto t = std::make_unique<Transfer>();
    if (t->multi == nullptr || t->easy == nullptr) {
      return nullptr;
    }
    return t;
  }

  void give_back(std::unique_ptr<Transfer> t) {
    constexpr std::size_t kMaxIdle = 16;
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) {
      idle.push_back(std::move(t));
    }
  }
};

}  // namespace detail

Timeouts scaled(const Timeouts& t, double factor) {
  Timeouts out;
  out.connect = scale_ms(t.connect, factor);
  if (t.read) out.read = scale_ms(*t.read, factor);
  if (t.overall) out.overall = scale_ms(*t.overall, factor);
  return out;
}

double timeout_scale() { return test_settings()->timeout_scale.value_or(1.0); }

std::string user_agent_for(std::string_view launcher_version) {
  std::string ua(kUserAgentPrefix);
  ua += launcher_version;
  return ua;
}

Profile download_profile(std::string_view launcher_version, bool allow_plain_http) {
  Profile p;
  p.timeouts = scaled(kDownloadTimeouts, timeout_scale());
  p.max_redirects = kDownloadMaxRedirects;
  p.allow_plain_http = allow_plain_http;
  p.user_agent = user_agent_for(launcher_version);
  return p;
}

Profile api_profile(std::string_view launcher_version) {
  Profile p;
  p.timeouts = scaled(kApiTimeouts, timeout_scale());
  p.max_redirects = 0;
  p.allow_plain_http = false;
  p.user_agent = user_agent_for(launcher_version);
  return p;
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers_.push_back(Header{std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::body(std::string bytes, std::string content_type) {
  body_ = std::move(bytes);
  headers_.push_back(Header{"Content-Type", std::move(content_type)});
  return *this;
}

// --- HttpResponse ---

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : client_(std::move(other.client_)),
      transfer_(std::move(other.transfer_)),
      status_(other.status_),
      headers_(std::move(other.headers_)),
      effective_url_(std::move(other.effective_url_)),
      received_(other.received_) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    effective_url_ = std::move(other.effective_url_);
    received_ = other.received_;
  }
  return *this;
}

HttpResponse::~HttpResponse() { release(); }

void HttpResponse::release() noexcept {
  if (!transfer_) {
    return;
  }
  // Only a transfer that ran to its end leaves a connection worth keeping; one dropped
  // half-way closes its connection with it.
  const bool clean = transfer_->done && transfer_->result == CURLE_OK && !transfer_->paused;
  transfer_->detach();
  if (clean && client_) {
    transfer_->reset_request_state();
    client_->give_back(std::move(transfer_));
  }
  transfer_.reset();
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const noexcept {
  for (const auto& h : headers_) {
    if (iequals(h.name, name)) {
      return std::string_view(h.value);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const noexcept {
  const auto value = header("Content-Length");
  if (!value || value->empty() || value->size() > 19) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::expected<std::optional<std::string>, TransportError> HttpResponse::next_chunk() {
  auto& t = *transfer_;
  auto take = [&]() -> std::optional<std::string> {
    std::string out;
    out.swap(t.pending);
    received_ += out.size();
    return out;
  };
  if (!t.pending.empty()) {
    return take();
  }
  if (t.paused) {
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
    if (!t.pending.empty()) {
      return take();
    }
  }
  t.drive([&] { return !t.pending.empty(); });
  if (!t.pending.empty()) {
    return take();
  }
  if (t.result != CURLE_OK) {
    return std::unexpected(t.error());
  }
  return std::optional<std::string>{};
}

std::expected<std::string, BodyError> HttpResponse::read_body(std::size_t limit) {
  if (const auto announced = content_length(); announced && *announced > limit) {
    return std::unexpected(BodyError{BodyError::Kind::TooLarge, std::nullopt});
  }
  std::string body;
  for (;;) {
    auto chunk = next_chunk();
    if (!chunk) {
      return std::unexpected(BodyError{BodyError::Kind::Transport, std::move(chunk.error())});
    }
    if (!*chunk) {
      return body;
    }
    if (body.size() + (*chunk)->size() > limit) {
      return std::unexpected(BodyError{BodyError::Kind::TooLarge, std::nullopt});
    }
    body += **chunk;
  }
}

// --- HttpClient ---

std::expected<HttpClient, ClientBuildError> HttpClient::create(Profile profile) {
  global_init();
  if (!is_valid_header_value(profile.user_agent)) {
    return std::unexpected(ClientBuildError{"user agent is not a valid header value"});
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(ClientBuildError{"TLS is not available"});
  }
  auto shared = std::make_shared<detail::ClientShared>();
  shared->profile = std::move(profile);
  return HttpClient(std::move(shared));
}

const Profile& HttpClient::profile() const { return shared_->profile; }

std::expected<HttpResponse, TransportError> HttpClient::send(HttpRequest request) const {
  const Profile& profile = shared_->profile;
  const std::string& scheme = request.url().scheme();
  if (!(scheme == "https" || (scheme == "http" && profile.allow_plain_http))) {
    return std::unexpected(
        TransportError{TransportErrorKind::SchemeRefused, false, false, "the client does not use " + scheme});
  }
  for (const auto& h : request.headers_) {
    if (h.name.empty() || !is_valid_header_value(h.name) || h.name.find(':') != std::string::npos ||
        !is_valid_header_value(h.value)) {
      return std::unexpected(TransportError{TransportErrorKind::Other, false, false, "invalid header"});
    }
  }

  auto transfer = shared_->acquire();
  if (!transfer) {
    return std::unexpected(TransportError{TransportErrorKind::Other, false, false, "out of memory"});
  }
  detail::Transfer& t = *transfer;
  t.reset_request_state();
  CURL* e = t.easy;
  curl_easy_reset(e);

  const char* protocols = profile.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(e, CURLOPT_URL, request.url().str().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, profile.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.timeouts.connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(profile.timeouts.overall ? profile.timeouts.overall->count() : 0));
  if (profile.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(profile.max_redirects));
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // Our own servers are never reached through a proxy on the loopback interface.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Through a proxy the tunnel's own "200 Connection established" head would otherwise reach
  // the header callback and pass for the server's reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const auto pinned = profile.system_authorities ? std::nullopt : api::trusted_ca_pem();
  shell::set_trusted_authorities(e, pinned.value_or(std::string_view{}));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &detail::Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &detail::Transfer::on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

  // curl would otherwise wait for "100 Continue" before sending a larger body.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  for (const auto& h : request.headers_) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  if (request.authorization_) {
    const std::string line = "Authorization: " + *request.authorization_;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

  if (request.method_ == Method::Post) {
    t.request_body = std::move(request.body_);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  t.max_redirects = profile.max_redirects;
  t.read_timeout = profile.timeouts.read;
  t.poll_interval = std::chrono::milliseconds(50);
  if (t.read_timeout) {
    t.poll_interval = std::clamp(*t.read_timeout / 20, std::chrono::milliseconds(5), std::chrono::milliseconds(50));
  }
  t.last_data = Clock::now();

  if (curl_multi_add_handle(t.multi, e) != CURLM_OK) {
    return std::unexpected(TransportError{TransportErrorKind::Other, false, false, "cannot start the request"});
  }
  t.attached = true;
  t.drive([&] { return t.head_done; });
  // A head that arrived is a reply, even when the connection broke right after it: the
  // failure then belongs to the body.
  if (!t.head_done && t.done && t.result != CURLE_OK) {
    return std::unexpected(t.error());
  }

  HttpResponse response;
  if (!t.head_done) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t.status = code;
  }
  response.status_ = static_cast<std::uint16_t>(std::clamp<long>(t.status, 0, 65535));
  response.headers_ = t.headers;
  if (char* url = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    response.effective_url_ = url;
  }
  response.client_ = shared_;
  response.transfer_ = std::move(transfer);
  return response;
}

void observe_server_date(const HttpResponse& response) noexcept { clock::observe_date_header(response.header("Date")); }

}  // namespace quenmar::launcher::api
