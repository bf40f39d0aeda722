// Stand-in for the community's accounts, security and downloads servers. It answers every
// request from a JSON script (statuses, headers, bodies, Date headers, stalls, drops,
// redirects) and keeps a log of the requests it received. See README.md.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Loads the whole file as raw bytes. The exception matters to the callers: for a script or a
// bodyFile it ends in "invalid script" at start-up or a 400 from /_control/script.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Turns each three bytes into four characters of six bits each. One or two bytes left over are
// padded with zero bits and "=": "Ma" (0x4D 0x61) gives v = 0x4D6100, the indexes 19, 22 and 4,
// and so "TWE=".
std::string base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += (i + 1 < in.size()) ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Standard or URL-safe alphabet, padding optional.
std::string base64_decode(std::string_view in) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+' || c == '-')
      d = 62;
    else if (c == '/' || c == '_')
      d = 63;
    else if (c == '=' || c == '\n' || c == '\r')
      continue;
    else
      throw std::runtime_error("bodyBase64 holds a character outside base64");
    // Collects six bits per character and emits a byte once eight are there. For "TWE=", T and W
    // give 12 bits, of which the top eight are 'M' and four stay; E makes ten, which gives 'a' and
    // leaves two. Leftover bits at the end are dropped, and older bits shifted out of `value` have
    // already been written.
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xE2 >> 4 is 14, so three bytes, and the
    // two after it must each start with the bits 10. A stray continuation byte gets length 0 and
    // fails, as does a sequence cut off by the end of the text.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// HTTP date form in GMT, for example "Thu, 01 Jan 1970 00:00:00 GMT" for 0. The day and month
// names come from strftime, so they stay English only while the process keeps the default "C"
// locale.
std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  // strftime has no milliseconds, so they are added here; %03 keeps the leading zeros, so 7 ms is
  // written as ".007".
  std::snprintf(out, sizeof out, "%s.%03lldZ", buf, static_cast<long long>(ms));
  return out;
}

// Zero and negative times return at once, so callers pass unset delays without checking.
void sleep_ms(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One scripted answer.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> content_type;
  std::string body;
  // "now" (default), none, a literal value, or the server's time shifted.
  enum class DateMode { Now, None, Literal, Offset } date_mode = DateMode::Now;
  std::string date_literal;
  long long date_offset = 0;
  long long delay_ms = 0;
  // Largest piece handed to the connection at once; 0 sets no limit.
  std::size_t chunk_size = 0;
  long long chunk_delay_ms = 0;
  // Optional, because 0 is a real position: a stall or drop at 0 comes before the first body byte,
  // while an absent value means it does not happen.
  std::optional<std::size_t> stall_after;
  long long stall_ms = 0;
  std::optional<std::size_t> drop_after;
  std::optional<std::size_t> content_length;
  bool chunked = false;

  // True when the body has to go through a content provider in serve_answer. `delay_ms` is not
  // part of it, since that wait comes before the whole answer; `stall_ms` has no effect without
  // `stall_after`.
  bool paced() const {
    return chunk_size > 0 || chunk_delay_ms > 0 || stall_after || drop_after || content_length || chunked;
  }
};

// An unset method, path or prefix matches any request, and those that are set must all match.
// `served` counts the requests this route has taken and selects the next entry of `answers`.
struct Route {
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<std::string> prefix;
  // Serves the files below this folder: the request path after `prefix` names the file.
  std::optional<fs::path> directory;
  // Shared and const, so that a request still being answered keeps its Answer alive when the
  // script is replaced. parse_script makes sure the list is not empty, which answer_for relies on.
  std::vector<std::shared_ptr<const Answer>> answers;
  std::size_t served = 0;
};

// Routes are tried in order and the first match wins. A null `fallback` means the built-in 404.
struct Script {
  std::vector<Route> routes;
  std::shared_ptr<const Answer> fallback;
};

// Builds one answer from its JSON form. A value of the wrong type throws, which rejects the whole
// script. A bodyFile is read here, once, so later changes to that file are not seen until the
// script is loaded again.
Answer parse_answer(const json& j, const fs::path& base_dir) {
  if (!j.is_object()) throw std::runtime_error("a response must be an object");
  Answer a;
  // A redirect defaults to 302, but an explicit status wins: {"redirect": "/a", "status": 307}
  // answers 307.
  a.status = j.value("status", j.contains("redirect") ? 302 : 200);
  if (auto it = j.find("headers"); it != j.end()) {
    for (const auto& [name, value] : it->items()) {
      // Kept apart from the other headers because serve_answer passes the type to the library
      // together with the body.
      if (name == "Content-Type" || name == "content-type") {
        a.content_type = value.get<std::string>();
      } else {
        a.headers.emplace_back(name, value.get<std::string>());
      }
    }
  }
  if (auto it = j.find("redirect"); it != j.end()) {
    a.headers.emplace_back("Location", it->get<std::string>());
  }
  // The first of these keys that is present supplies the body, in the order tested here; the
  // others are then ignored.
  if (auto it = j.find("body"); it != j.end()) {
    a.body = it->get<std::string>();
  } else if (auto it = j.find("bodyJson"); it != j.end()) {
    a.body = it->dump();
    // The headers are read before this, so a type given there is kept.
    if (!a.content_type) a.content_type = "application/json";
  } else if (auto it = j.find("bodyBase64"); it != j.end()) {
    a.body = base64_decode(it->get<std::string>());
  } else if (auto it = j.find("bodyFile"); it != j.end()) {
    fs::path p = it->get<std::string>();
    a.body = read_file(p.is_absolute() ? p : base_dir / p);
  } else if (auto it = j.find("bodyFill"); it != j.end()) {
    const std::string fill = it->value("byte", std::string("x"));
    // Repeats only the first character of "byte": {"size": 5, "byte": "ab"} gives "aaaaa". An
    // empty text falls back to 'x'.
    a.body.assign(it->at("size").get<std::size_t>(), fill.empty() ? 'x' : fill[0]);
  }
  // A missing "date" keeps the default, the current time, whereas null sends no scripted Date at
  // all. {"offsetSeconds": -3600} gives a clock one hour behind.
  if (auto it = j.find("date"); it != j.end()) {
    if (it->is_null()) {
      a.date_mode = Answer::DateMode::None;
    } else if (it->is_string()) {
      if (it->get<std::string>() == "now") {
        a.date_mode = Answer::DateMode::Now;
      } else {
        a.date_mode = Answer::DateMode::Literal;
        a.date_literal = it->get<std::string>();
      }
    } else if (it->is_object()) {
      a.date_mode = Answer::DateMode::Offset;
      a.date_offset = it->at("offsetSeconds").get<long long>();
    } else {
      throw std::runtime_error("date must be null, \"now\", a text or {\"offsetSeconds\": n}");
    }
  }
  a.delay_ms = j.value("delayMs", 0LL);
  a.chunk_size = j.value("chunkSize", std::size_t{0});
  a.chunk_delay_ms = j.value("chunkDelayMs", 0LL);
  if (j.contains("stallAfterBytes")) a.stall_after = j.at("stallAfterBytes").get<std::size_t>();
  a.stall_ms = j.value("stallMs", 0LL);
  if (j.contains("dropAfterBytes")) a.drop_after = j.at("dropAfterBytes").get<std::size_t>();
  if (j.contains("contentLength")) a.content_length = j.at("contentLength").get<std::size_t>();
  a.chunked = j.value("chunked", false);
  return a;
}

// Relative paths in the script are resolved against `base_dir`: the script's own folder at
// start-up, the working folder for a script sent to /_control/script.
Script parse_script(const json& j, const fs::path& base_dir) {
  Script s;
  if (!j.is_object()) throw std::runtime_error("the script must be an object");
  for (const auto& r : j.value("routes", json::array())) {
    Route route;
    if (r.contains("method")) route.method = r.at("method").get<std::string>();
    if (r.contains("path")) route.path = r.at("path").get<std::string>();
    if (r.contains("pathPrefix")) route.prefix = r.at("pathPrefix").get<std::string>();
    if (r.contains("directory")) {
      // answer_for cuts the prefix off the request path to get the file name, and reads `prefix`
      // without checking it on a directory route.
      if (!route.prefix) throw std::runtime_error("a route with \"directory\" needs \"pathPrefix\"");
      fs::path d = r.at("directory").get<std::string>();
      route.directory = d.is_absolute() ? d : base_dir / d;
      // A directory route without answers of its own gets a plain 200 as the template that
      // file_answer fills.
      if (!r.contains("responses") && !r.contains("response"))
        route.answers.push_back(std::make_shared<const Answer>());
    }
    if (r.contains("responses")) {
      for (const auto& a : r.at("responses")) {
        route.answers.push_back(std::make_shared<const Answer>(parse_answer(a, base_dir)));
      }
    } else if (r.contains("response")) {
      route.answers.push_back(std::make_shared<const Answer>(parse_answer(r.at("response"), base_dir)));
    }
    // answer_for computes `answers.size() - 1`, which would wrap around on an empty list.
    if (route.answers.empty()) throw std::runtime_error("a route needs \"response\" or \"responses\"");
    s.routes.push_back(std::move(route));
  }
  if (j.contains("default")) s.fallback = std::make_shared<const Answer>(parse_answer(j.at("default"), base_dir));
  return s;
}

// The answer of a directory route: the template's pacing and headers with the file as its
// body, or 404 when no regular file is there (a path climbing out of the folder never is).
std::shared_ptr<const Answer> file_answer(const Answer& templ, const fs::path& directory, const std::string& relative) {
  // Works on a copy, because the template belongs to the route and is used again for later
  // requests.
  auto answer = std::make_shared<Answer>(templ);
  fs::path file = directory;
  bool inside = !relative.empty();
  for (const auto& part : fs::path(relative)) {
    if (part == ".." || part == "." || part.empty()) inside = false;
    file /= part;
  }
  // With the error_code overload, a path that cannot be examined counts as no file and gives a 404
  // instead of an exception.
  std::error_code error;
  if (inside && fs::is_regular_file(file, error)) {
    // Read anew for each request, so a file changed on disk is served with its new content, unlike
    // a bodyFile.
    answer->body = read_file(file);
  } else {
    // Only status, body and type are replaced; the template's other headers, date and pacing also
    // apply to the 404.
    answer->status = 404;
    answer->body = R"({"error":"NOT_FOUND"})";
    answer->content_type = "application/json";
  }
  return answer;
}

// The script and the request log, shared by the server's worker threads. The mutex guards the
// routes' `served` counters, the sequence number and the writes to the log file as well.
class State {
 public:
  explicit State(std::optional<fs::path> log_path) : log_path_(std::move(log_path)) {
    // Empties the log of an earlier run; the temporary stream closes again at once.
    if (log_path_) std::ofstream(*log_path_, std::ios::trunc);
  }

  // The script arrives fully parsed, so the lock is held only for the move. The log and the
  // sequence number stay as they are; reset() clears those.
  void set_script(Script s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
  }

  // Picks the answer for a request and logs it.
  // `in_flight`: the scripted requests being answered when this one arrived, itself included.
  std::shared_ptr<const Answer> answer_for(const httplib::Request& req, std::uint64_t in_flight) {
    // Held until the entry is written, so that sequence numbers, `served` counters and the order
    // of the log agree. The scripted waits happen later in serve_answer, outside this lock, and so
    // do not hold up other requests.
    std::lock_guard lock(mutex_);
    json entry;
    entry["seq"] = ++seq_;
    entry["time"] = rfc3339_now();
    entry["method"] = req.method;
    entry["path"] = req.path;
    const auto q = req.target.find('?');
    // Null means there was no "?", while a bare "?" is logged as an empty text.
    entry["query"] = q == std::string::npos ? json(nullptr) : json(req.target.substr(q + 1));
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
      // These are connection details the library can place among the headers, not something the
      // client sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      // A header that occurs several times is logged with one value, the first one met in this
      // loop.
      if (!headers.contains(name)) headers[name] = value;
    }
    entry["headers"] = headers;
    // nlohmann::json throws when it dumps text that is not UTF-8, so binary bodies are logged as
    // base64 under another key.
    if (is_utf8(req.body)) {
      entry["body"] = req.body;
    } else {
      entry["bodyBase64"] = base64_encode(req.body);
    }
    entry["remotePort"] = req.remote_port;
    entry["inFlight"] = in_flight;

    std::shared_ptr<const Answer> chosen;
    // Both stay null in the log when no route matched and the fallback or the built-in 404
    // answered.
    entry["route"] = nullptr;
    entry["response"] = nullptr;
    bool found = false;
    for (std::size_t i = 0; i < script_.routes.size() && !found; ++i) {
      Route& r = script_.routes[i];
      // A GET route also takes HEAD requests, and these advance its `served` counter too.
      if (r.method && *r.method != req.method && !(req.method == "HEAD" && *r.method == "GET")) continue;
      if (r.path && *r.path != req.path) continue;
      if (r.prefix && !req.path.starts_with(*r.prefix)) continue;
      // The last answer repeats once the list is used up: with two answers, requests one to four
      // get the indexes 0, 1, 1, 1.
      const std::size_t index = std::min(r.served, r.answers.size() - 1);
      ++r.served;
      chosen = r.answers[index];
      if (r.directory) chosen = file_answer(*chosen, *r.directory, req.path.substr(r.prefix->size()));
      entry["route"] = i;
      entry["response"] = index;
      found = true;
    }
    if (!found) {
      if (script_.fallback) {
        chosen = script_.fallback;
      } else {
        auto not_found = std::make_shared<Answer>();
        not_found->status = 404;
        not_found->body = R"({"error":"NOT_FOUND"})";
        not_found->content_type = "application/json";
        chosen = std::move(not_found);
      }
    }
    // This is the scripted status; a 200 that the library turns into a 206 for a Range request is
    // still logged as 200.
    entry["status"] = chosen->status;
    requests_.push_back(entry);
    // Opened and closed for each entry, so the line has been handed to the file before the answer
    // goes out.
    if (log_path_) {
      std::ofstream out(*log_path_, std::ios::app);
      out << entry.dump() << '\n';
    }
    return chosen;
  }

  // Returns a copy, so the caller can turn it into text without holding the lock.
  json requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Keeps the script but starts it over: each route begins again with its first answer and the
  // next request gets number 1.
  void reset() {
    std::lock_guard lock(mutex_);
    requests_ = json::array();
    seq_ = 0;
    for (auto& r : script_.routes) r.served = 0;
    if (log_path_) std::ofstream(*log_path_, std::ios::trunc);
  }

 private:
  std::mutex mutex_;
  Script script_;
  json requests_ = json::array();
  std::uint64_t seq_ = 0;
  std::optional<fs::path> log_path_;
};

// Sends the chosen answer. A plain one is handed over whole; a paced one is given to the library
// as a provider, which it calls for the body after this function has returned.
void serve_answer(std::shared_ptr<const Answer> answer, httplib::Response& res) {
  const Answer& a = *answer;
  // The wait comes before the Date is computed, so "now" and shifted dates count from the end of
  // the delay.
  sleep_ms(a.delay_ms);
  // Left unset, a 200 becomes 206 for a Range request, with the range served.
  res.status = a.status == 200 ? -1 : a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  switch (a.date_mode) {
    case Answer::DateMode::Now: res.set_header("Date", http_date(std::time(nullptr))); break;
    case Answer::DateMode::Offset: res.set_header("Date", http_date(std::time(nullptr) + a.date_offset)); break;
    case Answer::DateMode::Literal: res.set_header("Date", a.date_literal); break;
    case Answer::DateMode::None: break;
  }
  const std::string type = a.content_type.value_or("application/octet-stream");
  if (!a.paced()) {
    // With neither a body nor a type, no content is set, so the octet-stream default is not
    // announced for an empty answer.
    if (!a.body.empty() || a.content_type) res.set_content(a.body, type);
    return;
  }
  // The provider is copied around by the server: it holds the answer by reference count only.
  const std::string* body = &a.body;
  // Shared by the provider's copies, so the stall happens once per request and not once per copy.
  auto stalled = std::make_shared<bool>(false);
  auto provider = [answer, body, stalled](std::size_t offset, std::size_t length, httplib::DataSink& sink) -> bool {
    const Answer& a = *answer;
    // Checked before the end of the body: with chunked, a drop exactly at the body's size still
    // cuts the connection before the closing chunk.
    if (a.drop_after && offset >= *a.drop_after) return false;
    if (offset >= body->size()) {
      if (a.chunked) {
        sink.done();
        return true;
      }
      return false;  // announced more than there is: the connection ends short
    }
    // Reached only while body bytes remain, so a stall position at or past the body's size has no
    // effect.
    if (a.stall_after && !*stalled && offset >= *a.stall_after) {
      *stalled = true;
      sleep_ms(a.stall_ms);
    }
    sleep_ms(a.chunk_delay_ms);
    // With a 10-byte body, chunkSize 4 and stallAfterBytes 6, the pieces are 4, 2 and 4 bytes: the
    // second is shortened to end at byte 6, and the stall comes before the third.
    std::size_t n = std::min(length, body->size() - offset);
    if (a.chunk_size > 0) n = std::min(n, a.chunk_size);
    // Pieces never cross a stall or a drop, so both happen exactly at their byte.
    if (a.stall_after && !*stalled && *a.stall_after > offset) n = std::min(n, *a.stall_after - offset);
    if (a.drop_after && *a.drop_after > offset) n = std::min(n, *a.drop_after - offset);
    return sink.write(body->data() + offset, n);
  };
  // Chunked transfer announces no length, so contentLength is ignored here.
  if (a.chunked) {
    res.set_chunked_content_provider(
        type, [provider, offset = std::make_shared<std::size_t>(0)](std::size_t, httplib::DataSink& sink) mutable {
          const std::size_t before = *offset;
          std::size_t written = 0;
          httplib::DataSink* outer = &sink;
          // Count what went out so the next call continues after it.
          httplib::DataSink counting;
          counting.write = [&](const char* d, std::size_t n) {
            written += n;
            return outer->write(d, n);
          };
          counting.done = [&] { outer->done(); };
          counting.is_writable = [&] { return outer->is_writable(); };
          // No total length is known in this mode, so SIZE_MAX leaves the piece size to the body
          // and the pacing limits.
          const bool ok = provider(before, SIZE_MAX, counting);
          *offset = before + written;
          return ok;
        });
  } else {
    // A contentLength of 100 over a 10-byte body announces 100, sends 10 and then breaks off; one
    // of 4 sends only the first four bytes.
    res.set_content_provider(a.content_length.value_or(body->size()), type, provider);
  }
}

void usage() {
  std::cerr << "usage: quenmar-community-server [--script FILE] [--log FILE] [--port N] [--port-file FILE]\n"
               "                                [--http] [--cert FILE --key FILE] [--threads N]\n";
}

}  // namespace

// Exits with 2 for bad usage or an invalid script, and with 1 when the certificate cannot be
// loaded or the port cannot be bound.
int main(int argc, char** argv) {
  std::optional<fs::path> script_path, log_path, port_file;
  int port = 0;
  bool plain = false;
  int threads = 32;
  fs::path cert = fs::path(QUENMAR_PEER_CERTS_DIR) / "server.pem";
  fs::path key = fs::path(QUENMAR_PEER_CERTS_DIR) / "server.key";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the option's value and moves `i` past it, so the loop does not read the value as
    // another option.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--script")
      script_path = next();
    else if (arg == "--log")
      log_path = next();
    else if (arg == "--port")
      port = std::stoi(next());
    else if (arg == "--port-file")
      port_file = next();
    else if (arg == "--http")
      plain = true;
    else if (arg == "--cert")
      cert = next();
    else if (arg == "--key")
      key = next();
    else if (arg == "--threads")
      threads = std::stoi(next());
    else {
      usage();
      return 2;
    }
  }

  // SIGTERM and SIGINT end the server through a thread of its own; a broken connection must
  // not kill it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before any thread is started, because threads inherit the mask. A thread without it
  // could receive SIGTERM itself, and the default action would end the process before sigwait sees
  // the signal.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Declared before the server, whose handlers refer to it, so it is destroyed after the server.
  State state(log_path);
  try {
    // Without a script there are no routes, and each scripted request gets the built-in 404.
    if (script_path) {
      state.set_script(parse_script(json::parse(read_file(*script_path)), script_path->parent_path()));
    }
  } catch (const std::exception& e) {
    std::cerr << "quenmar-community-server: invalid script: " << e.what() << "\n";
    return 2;
  }

  std::unique_ptr<httplib::Server> server;
  if (plain) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  }
  if (!server->is_valid()) {
    std::cerr << "quenmar-community-server: cannot load " << cert << " and " << key << "\n";
    return 1;
  }
  // A worker stays with its connection through delays, stalls and paced bodies, so this number
  // limits how many slow answers can run side by side.
  server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server->set_write_timeout(std::chrono::seconds(300));
  server->set_read_timeout(std::chrono::seconds(300));
  server->set_keep_alive_timeout(60);
  server->set_keep_alive_max_count(1000);

  // The control routes are registered before the ".*" ones because the library takes the first
  // handler that matches. They do not go through answer_for, so they neither appear in the log nor
  // use up answers.
  server->Get("/_control/requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(state.requests().dump(), "application/json");
  });
  server->Post("/_control/reset", [&](const httplib::Request&, httplib::Response& res) {
    state.reset();
    res.set_content("{}", "application/json");
  });
  server->Post("/_control/script", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      // Parsing comes first and throws on a bad script, so a refused one leaves the running
      // script, its counters and the log untouched.
      state.set_script(parse_script(json::parse(req.body), fs::current_path()));
      state.reset();
      res.set_content("{}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(json{{"error", e.what()}}.dump(), "application/json");
    }
  });
  std::atomic<std::uint64_t> in_flight{0};
  auto scripted = [&](const httplib::Request& req, httplib::Response& res) {
    // fetch_add returns the earlier value, so the 1 counts this request itself. The count covers
    // the handler, including delayMs, but not a paced body, which is sent after the handler has
    // returned.
    const std::uint64_t now_in_flight = in_flight.fetch_add(1) + 1;
    serve_answer(state.answer_for(req, now_in_flight), res);
    in_flight.fetch_sub(1);
  };
  // The library also passes HEAD requests to the Get handlers, which is how they reach a GET
  // route.
  server->Get(".*", scripted);
  server->Post(".*", scripted);
  server->Put(".*", scripted);
  server->Delete(".*", scripted);
  server->Patch(".*", scripted);

  // Binding is separate from listening so that the port chosen by the system for 0 is known and
  // can be published before the loop starts.
  const int bound =
      port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "quenmar-community-server: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  const std::string address = std::string(plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(bound);
  if (port_file) {
    // Written under another name and then renamed, so that a process waiting for the port file
    // does not find it half written. The temporary stream is closed at the end of its statement,
    // before the rename.
    const fs::path tmp = port_file->string() + ".tmp";
    std::ofstream(tmp) << address << "\n";
    fs::rename(tmp, *port_file);
  }
  // std::endl flushes, which a parent process reading this through a pipe needs to see the address
  // at once.
  std::cout << address << std::endl;

  std::atomic<bool> listening_ended{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // A stop that comes before the listening loop has begun is lost on it (the server is not
    // running yet), so it is asked again until the loop has ended.
    while (!listening_ended) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Blocks here until the stopper calls stop() or listening fails.
  server->listen_after_bind();
  // Set before the join below; the stopper's loop ends only when it sees this.
  listening_ended = true;
  // Reached after stop(), or when listening failed; wake the stopper either way.
  kill(getpid(), SIGTERM);
  stopper.join();
  return 0;
}
