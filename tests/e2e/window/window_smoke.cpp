// Runs the real GTK window on a private Xvfb display.
//
//   e2e_window_smoke fixture   a test page checks the policy, a round trip of a command, a
//                              refused shell function, and that a frame or page of another
//                              origin (served here on 127.0.0.1) never reaches a command
//   e2e_window_smoke real      the launcher with its real core and embedded page: the
//                              player is signed in against the stand-in accounts API, the
//                              page runs its start-up, and the painted dashboard is checked
//                              (window geometry, background and accent pixels); then each
//                              sidebar button is clicked and every view is painted in turn,
//                              at the window's usual size and again at the smallest it
//                              allows, with the title bar's wordmark whole in each picture
//
// Exit status 0 on success, 1 on a failure, 77 (skipped) when Xvfb is not installed. Set
// QUENMAR_WINDOW_SCREENSHOT=<file.png> to keep a picture of the screen before the window
// closes; in the real scenario each view's picture is kept beside it, as
// e2e-window-<view>.png and e2e-window-<view>-960x620.png.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "community_server/harness.hpp"
#include "quenmar/launcher/lib/app_context.hpp"
#include "quenmar/launcher/lib/run.hpp"
#include "quenmar/shell/core.hpp"
#include "quenmar/shell/gtk.hpp"
#include "quenmar/shell/page_files.hpp"
#include "quenmar/shell/plugins.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

void xtest_click(int x, int y, int away_x, int away_y);  // xtest_click.cpp

namespace shell = quenmar::shell;
using shell::Json;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// Xvfb picks a free display itself and writes its number to the pipe once it is ready.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  ~Xvfb() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

bool start_xvfb(const std::string& program, Xvfb& x) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  x.pid = ::fork();
  if (x.pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Until Xvfb says its number or ends (the pipe then reads as ended); the limit only stops an
  // Xvfb that hangs, since a loaded machine may take long to start one.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 300000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return false;
  x.display = ":" + number;
  return true;
}

// Page files made here, compressed like the build's.
class FixturePages {
 public:
  void add(const std::string& path, const std::string& mime, const std::string& content, std::string hash = {}) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const uint8_t*>(content.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    bytes_.push_back(std::make_unique<std::string>(std::move(out)));
    files_.push_back({path, mime, reinterpret_cast<const std::uint8_t*>(bytes_.back()->data()), bytes_.back()->size(),
                      std::move(hash)});
  }
  std::vector<shell::PageFile> files() const { return files_; }

 private:
  std::vector<std::unique_ptr<std::string>> bytes_;
  std::vector<shell::PageFile> files_;
};

void save_screenshot() {
  const char* file = std::getenv("QUENMAR_WINDOW_SCREENSHOT");
  if (file == nullptr) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot) {
    gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

// Closes the window from the main loop after a pause (a picture first, when asked for).
void close_later(shell::AppHandle& app, int ms) {
  auto window = app.get_window("main");
  std::thread([window, ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_idle_add(
        [](gpointer) -> gboolean {
          save_screenshot();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)window->close();
  }).detach();
}

struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
  void add(const std::string& cmd, const Json& args) {
    std::lock_guard lock(mutex);
    seen.emplace_back(cmd, args);
  }
  std::size_t count(const std::string& cmd) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto& [c, a] : seen) n += c == cmd ? 1 : 0;
    return n;
  }
  std::optional<Json> find(const std::string& cmd) {
    std::lock_guard lock(mutex);
    for (auto& [c, a] : seen) {
      if (c == cmd) return a;
    }
    return std::nullopt;
  }
};

const Json kSnapshot = {{"nickname", "Juan"}, {"server", {{"state", "online"}, {"players", 182}}}};

std::string fixture_script(int port) {
  std::string js = R"JS(
const shell = window.__QUENMAR_INTERNALS__;
const foreign = 'http://127.0.0.1:@PORT@';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
(async () => {
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true';
  document.head.appendChild(inline);
  let fetchBlocked = false;
  try { await fetch(foreign + '/data'); } catch (e) { fetchBlocked = true; }
  const snapshot = await shell.invoke('get_launcher_snapshot', {});
  let refused = null;
  try { await shell.invoke('plugin:window|set_size', { width: 10 }); } catch (e) { refused = e; }
  let failed = null;
  try { await shell.invoke('fail_me', {}); } catch (e) { failed = e; }
  // A message without the channel's token, as a foreign frame could send it.
  window.webkit.messageHandlers.quenmar.postMessage(JSON.stringify({ id: 'f', cmd: 'forged', args: {} }));
  const frame = document.createElement('iframe');
  frame.src = foreign + '/evil.html';
  document.body.appendChild(frame);
  let topReach = 'blocked';
  try { if (frame.contentWindow.__QUENMAR_INTERNALS__) topReach = 'reached'; } catch (e) {}
  await sleep(1500);
  await shell.invoke('report', {
    styled: getComputedStyle(document.body).color,
    inlineRan: !!window.inlineRan, fetchBlocked, snapshot, refused, failed, violations, topReach,
    href: location.href
  });
  setTimeout(() => shell.invoke('still_here', { href: location.href }), 1500);
  location.href = foreign + '/evil.html';
})();
)JS";
  js.replace(js.find("@PORT@"), 6, std::to_string(port));
  return js;
}

const char* kEvilPage = R"HTML(<!doctype html><html><body><script>
try {
  window.webkit.messageHandlers.quenmar.postMessage(JSON.stringify({ token: 'guess', id: 'e', cmd: 'evil', args: {} }));
} catch (e) {}
try { window.top.__QUENMAR_INTERNALS__.invoke('evil_via_top', {}); } catch (e) {}
try { window.__QUENMAR_INTERNALS__.invoke('evil_injected', {}); } catch (e) {}
</script></body></html>)HTML";

int run_fixture() {
  httplib::Server server;
  std::atomic<int> evil_requests{0};
  server.Get("/evil.html", [&](const httplib::Request&, httplib::Response& res) {
    ++evil_requests;
    res.set_content(kEvilPage, "text/html");
  });
  server.Get("/data",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  const std::string script = fixture_script(port);
  FixturePages pages;
  pages.add(
      "/index.html", "text/html",
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Quenmar Launcher</title>"
      "<link rel=\"stylesheet\" crossorigin href=\"/style.css\">"
      "<script type=\"module\" crossorigin src=\"/app.js\"></script></head><body><div id=\"root\"></div></body></html>",
      shell::script_hash(script));
  pages.add("/app.js", "text/javascript", script);
  pages.add("/style.css", "text/css", "body { color: rgb(53, 224, 209); }");

  shell::AppContext context = quenmar::launcher::build_app_context();
  context.page_files = pages.files();
  // Let the frame past the policy, so that the shell's own checks are what stops it.
  context.content_security_policy += "; frame-src http://127.0.0.1:" + std::to_string(port);

  Calls calls;
  bool setup_ran = false;
  bool setup_before_commands = true;
  shell::Builder builder;
  builder.plugin(shell::make_dialog_plugin())
      .plugin(
          shell::make_opener_plugin([](const std::string&) -> std::expected<void, shell::ShellError> { return {}; }))
      .plugin(shell::make_store_plugin())
      .plugin(shell::make_updater_plugin(context.updater))
      .invoke_handler([&](shell::AppHandle& app, shell::Invocation call) {
        if (!setup_ran) setup_before_commands = false;
        calls.add(call.command, call.args);
        if (call.command == "get_launcher_snapshot")
          call.responder->resolve(kSnapshot);
        else if (call.command == "fail_me")
          call.responder->reject("GAME_PACKAGE_WRITE_FAILED:models/gta3.img");
        else
          call.responder->resolve(nullptr);
        if (call.command == "still_here") close_later(app, 0);
      });
  // Only a window that hangs: a loaded machine may take long to start the web view and its page.
  std::atomic<bool> done{false};
  std::thread watchdog;

  auto result = [&] {
    builder.setup([&](shell::AppHandle& app) -> std::expected<void, shell::ShellError> {
      setup_ran = true;
      auto window = app.get_window("main");
      watchdog = std::thread([window, &done] {
        for (int i = 0; i < 5400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) (void)window->close();
      });
      return {};
    });
    return shell::gtk::run(builder, std::move(context));
  }();
  done = true;
  if (watchdog.joinable()) watchdog.join();
  server.stop();
  serving.join();

  check(result.has_value() && *result == 0, "the window ran and closed");
  check(setup_before_commands, "the set-up hook ran before the first command");
  check(calls.find("get_launcher_snapshot").has_value(), "the page loaded under the policy and sent a command");
  auto report = calls.find("report");
  check(report.has_value(), "the page reported its findings");
  if (report) {
    std::printf("report: %s\n", report->dump().c_str());
    check((*report)["styled"] == "rgb(53, 224, 209)", "the page's style sheet applies");
    check((*report)["snapshot"] == kSnapshot, "the command's answer reached the page");
    check((*report)["failed"] == "GAME_PACKAGE_WRITE_FAILED:models/gta3.img", "a rejection reached the page unchanged");
    check((*report)["refused"] == shell::refusal_text("window|set_size"),
          "a shell function outside the permissions was refused");
    check((*report)["inlineRan"] == false, "an inline script outside the policy did not run");
    check((*report)["fetchBlocked"] == true, "the page could not fetch another origin");
    check((*report)["topReach"] == "blocked", "the foreign frame has no shell interface");
    check(std::string((*report)["href"]).starts_with("quenmar://localhost/"), "the page is served from its own origin");
  }
  for (const char* forbidden : {"forged", "evil", "evil_via_top", "evil_injected"}) {
    check(!calls.find(forbidden).has_value(), std::string("no answer for a call from elsewhere: ") + forbidden);
  }
  auto still = calls.find("still_here");
  check(still.has_value() && std::string((*still)["href"]).starts_with("quenmar://localhost/"),
        "navigation to another origin was refused");
  std::printf("note: the foreign page was requested %d time(s)\n", evil_requests.load());
  return failures == 0 ? 0 : 1;
}

// ---- the launcher with its real core ------------------------------------------------------

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

struct Pixel {
  int r = 0, g = 0, b = 0;
};

Pixel pixel_at(GdkPixbuf* shot, int x, int y) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * channels;
  return {p[0], p[1], p[2]};
}

bool near(Pixel p, Pixel want, int tolerance) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}

// What the main loop saw when it looked at the painted window.
struct Inspection {
  bool done = false;
  int x = -1, y = -1, width = 0, height = 0;
  Pixel background;
  int accent_pixels = 0;
  int sora_rows = 0;
  // The size the window opened with, and the one it took when asked for the smallest.
  int usual_width = 0, usual_height = 0;
  int small_width = 0, small_height = 0;
  // The narrowest gap, over every picture, between the wordmark's letters and the sides of
  // its picture in the title bar; -1 when no letters were found.
  int wordmark_margin = -1;
  int wordmark_pictures = 0;
};

Inspection inspection;

constexpr int kSmallWidth = 960;
constexpr int kSmallHeight = 620;

// A fingerprint of the content area (right of the sidebar, between title bar and footer), so
// that two views that paint the same picture are told apart from two that do not.
std::uint64_t content_fingerprint(GdkPixbuf* shot) {
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = inspection.y + 60; y < inspection.y + inspection.height - 32; y += 2) {
    for (int x = inspection.x + 80; x < inspection.x + inspection.width; x += 2) {
      const Pixel p = pixel_at(shot, x, y);
      hash = (hash ^ static_cast<std::uint64_t>(p.r << 16 | p.g << 8 | p.b)) * 1099511628211ull;
    }
  }
  return hash;
}

// The sidebar's buttons, from the top: 46 px squares 8 px apart below the emblem, centred in
// the 76 px column.
struct ViewButton {
  const char* view;
  int centre_y;
};
constexpr ViewButton kViewButtons[] = {
    {"security", 141}, {"components", 195}, {"mods", 249}, {"settings", 303}, {"dashboard", 87}};

struct ViewShots {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint64_t>> taken;  // view, fingerprint
};
ViewShots view_shots;

std::string view_picture(const std::string& view) {
  const char* file = std::getenv("QUENMAR_WINDOW_SCREENSHOT");
  if (file == nullptr) return {};
  return (std::filesystem::path(file).parent_path() / ("e2e-window-" + view + ".png")).string();
}

// Main loop: a real click on a sidebar button, through the X server's input (a synthetic
// event sent to the window is not taken by the web view as a click).
void click_in_window(int x, int y) {
  // Afterwards the pointer rests on the footer.
  xtest_click(inspection.x + x, inspection.y + y, inspection.x + inspection.width / 2,
              inspection.y + inspection.height - 12);
}

// The sidebar's buttons are centred in its 76 px column.
constexpr int kSidebarX = 38;

// The settings view's " Cerrar sesión" in the smallest window, at the right end of the
// account's row.
constexpr int kLogoutX = 827;
constexpr int kLogoutY = 342;

// The wordmark in the title bar: a picture 24 px high and 96 px wide (560 x 140 scaled)
// whose left side lies 96 px into the window (the 76 px sidebar, the title bar's 14 px and the
// brand button's 6 px). Its letters, in the brand's amber, must keep clear of both sides.
void measure_wordmark(GdkPixbuf* shot) {
  const int left = inspection.x + 96;
  const int right = left + 96 - 1;
  int first = -1, last = -1;
  for (int y = inspection.y + 17; y < inspection.y + 41; ++y) {
    for (int x = inspection.x + 77; x < inspection.x + 200; ++x) {
      if (!near(pixel_at(shot, x, y), {0xf2, 0xb3, 0x3d}, 60)) continue;
      if (first < 0 || x < first) first = x;
      last = std::max(last, x);
    }
  }
  if (first < 0) return;
  const int margin = std::min(first - left, right - last);
  inspection.wordmark_margin =
      inspection.wordmark_pictures == 0 ? margin : std::min(inspection.wordmark_margin, margin);
  ++inspection.wordmark_pictures;
}

// Main loop: the picture of one view, kept when asked for, and its fingerprint.
void shoot_view(const std::string& view) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return;
  if (const auto file = view_picture(view); !file.empty()) gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  measure_wordmark(shot);
  const auto fingerprint = content_fingerprint(shot);
  g_object_unref(shot);
  std::lock_guard lock(view_shots.mutex);
  view_shots.taken.emplace_back(view, fingerprint);
}

template <typename F>
void on_main_loop(F f) {
  auto* task = new std::function<void()>(std::move(f));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      task);
}

// The launcher's visible toplevel, or none.
GtkWindow* launcher_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && found == nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_window(GTK_WIDGET(window)) != nullptr)
      found = window;
  }
  g_list_free(toplevels);
  return found;
}

// Runs f on the main loop and gives its result; none when the main loop has not run it
// within a minute (it has stopped).
template <typename F>
auto on_main_loop_wait(F f) -> std::optional<decltype(f())> {
  auto promise = std::make_shared<std::promise<decltype(f())>>();
  auto future = promise->get_future();
  on_main_loop([promise, f] { promise->set_value(f()); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Main loop: a fingerprint of every pixel of the launcher's window as painted now, and whether
// they are all of one colour (nothing painted yet).
struct Look {
  std::uint64_t print = 0;
  bool plain = true;
};
Look look_now() {
  Look look;
  GtkWindow* window = launcher_window();
  if (window == nullptr) return look;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (shot == nullptr) return look;
  std::uint64_t hash = 1469598103934665603ull ^ static_cast<std::uint64_t>(width << 16 | height);
  const Pixel first = pixel_at(shot, 0, 0);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const Pixel p = pixel_at(shot, column, row);
      hash = (hash ^ static_cast<std::uint64_t>(p.r << 16 | p.g << 8 | p.b)) * 1099511628211ull;
      if (look.plain && !near(p, first, 0)) look.plain = false;
    }
  }
  g_object_unref(shot);
  look.print = hash;
  return look;
}

// Tour thread: waits until the window has painted a picture other than `before` (the one it
// showed before a click) and kept it over two looks a moment apart, not all of one colour.
// However busy the machine, a picture is taken of a view that has painted and stayed still.
// After a minute it gives up; the checks on the pictures then tell what is missing.
void settle(std::optional<std::uint64_t> before = std::nullopt) {
  std::optional<std::uint64_t> last;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    const auto look = on_main_loop_wait(look_now);
    if (!look) return;
    if (!look->plain && look->print != before && look->print == last) return;
    last = look->plain ? std::nullopt : std::optional(look->print);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
}

// Tour thread: clicks in the window and waits for what the click painted.
void click_and_settle(int x, int y) {
  settle(on_main_loop_wait([x, y] {
           const auto before = look_now().print;
           click_in_window(x, y);
           return before;
         }).value_or(0));
}

// Main loop: the window's place and size as painted now.
void measure_window() {
  GtkWindow* window = launcher_window();
  if (window == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  gdk_window_get_origin(gdk, &inspection.x, &inspection.y);
  inspection.width = gdk_window_get_width(gdk);
  inspection.height = gdk_window_get_height(gdk);
}

// Runs on the main loop: finds the launcher's toplevel, reads its geometry, and takes a
// picture of the screen (kept in build/ when QUENMAR_WINDOW_SCREENSHOT names a file).
void inspect_window() {
  measure_window();
  inspection.usual_width = inspection.width;
  inspection.usual_height = inspection.height;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot != nullptr && inspection.width > 0) {
    if (const char* file = std::getenv("QUENMAR_WINDOW_SCREENSHOT"))
      gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
    {
      std::lock_guard lock(view_shots.mutex);
      view_shots.taken.emplace_back("dashboard-first", content_fingerprint(shot));
    }
    // The sidebar between its navigation and its links: the page's background colour.
    inspection.background = pixel_at(shot, inspection.x + 38, inspection.y + 470);
    // The dashboard's accent (kicker, players card) drawn in the content area.
    for (int y = inspection.y + 60; y < inspection.y + inspection.height - 32; ++y) {
      for (int x = inspection.x + 80; x < inspection.x + inspection.width; ++x) {
        if (near(pixel_at(shot, x, y), {0x35, 0xe0, 0xd1}, 40)) ++inspection.accent_pixels;
      }
    }
    g_object_unref(shot);
  }
  inspection.done = true;
}

const char* kLoginPath = "/api/launcher/login";

std::string in_one_hour() {
  const std::time_t t = std::time(nullptr) + 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int run_real() {
  // The community's servers, stood in on loopback: the accounts API signs the player in.
  const Json script = {{"routes",
                        {{{"method", "POST"},
                          {"path", kLoginPath},
                          {"response",
                           {{"bodyJson",
                             {{"success", true},
                              {"data",
                               {{"username", "Juan_Perez"},
                                {"adminLevel", 0},
                                {"isServerDeveloper", false},
                                {"identityToken", "identity-token-window"},
                                {"expiresAt", in_one_hour()}}}}}}}}}}};
  auto server = quenmar::peers::CommunityServer::start(nlohmann::json::parse(script.dump()));
  if (!server) {
    check(false, "the stand-in community server started: " + server.error());
    return 1;
  }
  ::setenv("QUENMAR_TEST_SERVER", (*server)->url().c_str(), 1);
  quenmar::launcher::load_test_settings();

  Calls calls;
  shell::AppContext context = quenmar::launcher::build_app_context();
  shell::Builder builder;
  quenmar::launcher::configure_app(builder, context);
  const shell::SetupHook real_setup = builder.setup_hook();
  const shell::InvokeHandler real_handler = builder.handler();

  // The page's first read of the account waits for the sign-in the test does through the
  // same dispatch, so the page finds a signed-in player as after a login.
  struct Gate {
    std::mutex mutex;
    bool signed_in = false;
    std::vector<shell::Invocation> waiting;
  };
  auto gate = std::make_shared<Gate>();
  shell::AppHandle* handle = nullptr;
  std::atomic<bool> login_ok{false};
  std::atomic<bool> inspected{false};

  auto release = [gate, &real_handler, &handle] {
    std::vector<shell::Invocation> waiting;
    {
      std::lock_guard lock(gate->mutex);
      gate->signed_in = true;
      waiting.swap(gate->waiting);
    }
    for (auto& call : waiting) real_handler(*handle, std::move(call));
  };

  std::atomic<bool> done{false};
  std::thread watchdog;
  builder.setup([&](shell::AppHandle& app) -> std::expected<void, shell::ShellError> {
    auto ready = real_setup(app);
    if (!ready) return ready;
    handle = &app;
    auto window = app.get_window("main");
    watchdog = std::thread([window, &done] {
      // Only a window that hangs: the tour waits for each view however long it takes.
      for (int i = 0; i < 5400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) (void)window->close();
    });
    auto responder = std::make_shared<shell::Responder>([&login_ok, &release](bool ok, const Json&) {
      login_ok = ok;
      // Back to the main loop, where the synchronous commands run.
      auto* task = new std::function<void()>(release);
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
          },
          task);
    });
    real_handler(app,
                 shell::Invocation{"login_launcher_account",
                                   Json{{"username", "Juan_Perez"}, {"password", "window-test-password"}}, responder});
    return {};
  });
  builder.invoke_handler([&](shell::AppHandle& app, shell::Invocation call) {
    calls.add(call.command, call.args);
    if (call.command == "get_launcher_account") {
      std::lock_guard lock(gate->mutex);
      if (!gate->signed_in) {
        gate->waiting.push_back(std::move(call));
        return;
      }
    }
    const bool last_step = call.command == "get_self_integrity";
    real_handler(app, std::move(call));
    if (last_step && !inspected.exchange(true)) {
      // The start-up has reached its last step: once the dashboard has painted and stays
      // still, visit every view through the sidebar and picture each once it has painted.
      auto window = app.get_window("main");
      std::thread([window] {
        settle();
        on_main_loop_wait([] {
          inspect_window();
          return true;
        });
        auto tour = [](const std::string& suffix) {
          for (const auto& button : kViewButtons) {
            click_and_settle(kSidebarX, button.centre_y);
            on_main_loop_wait([view = button.view + suffix] {
              shoot_view(view);
              return true;
            });
          }
        };
        tour("");
        // The smallest window the launcher allows, and every view once more.
        on_main_loop([] {
          if (GtkWindow* w = launcher_window()) gtk_window_resize(w, kSmallWidth, kSmallHeight);
        });
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < end;) {
          const auto size = on_main_loop_wait([] {
            measure_window();
            return std::pair(inspection.width, inspection.height);
          });
          if (!size || *size == std::pair(kSmallWidth, kSmallHeight)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        settle();
        on_main_loop_wait([] {
          measure_window();
          inspection.small_width = inspection.width;
          inspection.small_height = inspection.height;
          return true;
        });
        tour("-" + std::to_string(kSmallWidth) + "x" + std::to_string(kSmallHeight));
        // Signed out from the settings view, the login gate over the dashboard, painted
        // without a blurred backdrop here (no GPU).
        click_and_settle(kSidebarX, 303);
        click_and_settle(kLogoutX, kLogoutY);
        on_main_loop_wait([] {
          shoot_view("login-" + std::to_string(kSmallWidth) + "x" + std::to_string(kSmallHeight));
          return true;
        });
        (void)window->close();
      }).detach();
    }
  });

  auto result = shell::gtk::run(builder, std::move(context));
  done = true;
  if (watchdog.joinable()) watchdog.join();

  check(result.has_value() && *result == 0, "the window ran and closed");
  check(login_ok, "the real core signed the player in against the stand-in accounts API");
  for (const char* cmd : {"get_launcher_snapshot", "get_launcher_account", "check_launcher_update",
                          "refresh_security_manifest", "get_game_package", "get_self_integrity"}) {
    check(calls.find(cmd).has_value(), std::string("the page's start-up called ") + cmd);
  }
  auto package = calls.find("get_game_package");
  check(package && *package == Json{{"full", false}}, "the start-up's package check is not a full one");
  check(!calls.find("login_launcher_account").has_value(), "the page itself did not need to sign in");
  check(inspection.done, "the painted window was inspected");
  std::printf("window at %d,%d size %dx%d; background %d,%d,%d; accent pixels %d\n", inspection.x, inspection.y,
              inspection.usual_width, inspection.usual_height, inspection.background.r, inspection.background.g,
              inspection.background.b, inspection.accent_pixels);
  check(inspection.usual_width == 1280 && inspection.usual_height == 760, "the window is 1280 x 760");
  check(std::abs(inspection.x - (kScreenWidth - 1280) / 2) <= 2 &&
            std::abs(inspection.y - (kScreenHeight - 760) / 2) <= 2,
        "the window is centred on the screen");
  check(near(inspection.background, {0x04, 0x06, 0x0a}, 3), "the page's background colour is painted");
  check(inspection.accent_pixels > 200, "the dashboard's accent colour is painted in the content area");

  // Each click painted a view of its own, and the last one brought the dashboard back.
  std::map<std::string, std::uint64_t> shots;
  {
    std::lock_guard lock(view_shots.mutex);
    for (const auto& [view, fingerprint] : view_shots.taken) shots[view] = fingerprint;
  }
  for (const auto& button : kViewButtons) {
    check(shots.contains(button.view), std::string("the ") + button.view + " view was pictured");
  }
  std::set<std::uint64_t> distinct;
  for (const char* view : {"dashboard-first", "security", "components", "mods", "settings"}) {
    if (shots.contains(view)) distinct.insert(shots[view]);
  }
  check(distinct.size() == 5, "the dashboard and the four views each paint a picture of their own");
  std::printf("smallest window %dx%d; wordmark margin %d px over %d pictures\n", inspection.small_width,
              inspection.small_height, inspection.wordmark_margin, inspection.wordmark_pictures);
  check(inspection.small_width == kSmallWidth && inspection.small_height == kSmallHeight,
        "the window takes the smallest size the launcher allows");
  const std::string small = "-" + std::to_string(kSmallWidth) + "x" + std::to_string(kSmallHeight);
  for (const auto& button : kViewButtons) {
    check(shots.contains(button.view + small),
          std::string("the ") + button.view + " view was pictured at " + small.substr(1));
  }
  check(inspection.wordmark_pictures == 2 * static_cast<int>(std::size(kViewButtons)) + 1,
        "the title bar's wordmark shows in every picture");
  check(calls.count("logout_launcher_account") == 1 && shots.contains("login" + small),
        "the player signed out and the login gate was pictured");
  check(inspection.wordmark_margin >= 2, "the wordmark's letters keep clear of the sides of its picture");
  check(calls.count("get_mods") >= 1, "choosing Mods in the sidebar read the mods");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "fixture";
  auto program = find_program("Xvfb");
  if (!program) {
    std::puts("SKIPPED: Xvfb is not installed, so the window cannot be tested");
    return 77;
  }
  Xvfb x;
  if (!start_xvfb(*program, x)) {
    std::puts("FAIL: Xvfb did not start");
    return 1;
  }
  ::setenv("DISPLAY", x.display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // A home of its own, so the web view's data and the per-user folders stay out of the way.
  const auto home = std::filesystem::temp_directory_path() / ("quenmar-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const int status = scenario == "real" ? run_real() : run_fixture();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::printf("%s\n", status == 0 ? "window smoke test passed" : "window smoke test FAILED");
  return status;
}
