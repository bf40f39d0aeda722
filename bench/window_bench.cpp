// One start of the launcher in its real window (real core, embedded page) on the display in
// DISPLAY: prints how long after the process started the dashboard was painted, and the PSS
// of the whole process tree (this process and every web view process under it) 10 s after
// the start. bench/window.sh runs it several times on a private Xvfb display.
//
//   window_bench [--cache viewer|browser|web] [--accel never|on-demand|always] [--page-cache]
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "quenmar/launcher/lib/app_context.hpp"
#include "quenmar/launcher/lib/run.hpp"
#include "quenmar/shell/gtk.hpp"

namespace fs = std::filesystem;
namespace shell = quenmar::shell;

namespace {

// Milliseconds since this process started (the kernel's start time, in clock ticks).
double ms_since_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: starttime
  const double start_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

long parent_of(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

long pss_kb(long pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// PSS of this process and all its descendants.
std::pair<long, int> tree_pss_kb() {
  std::set<long> tree{static_cast<long>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const long pid = std::stol(name);
      if (tree.contains(pid)) continue;
      if (tree.contains(parent_of(name))) grew = tree.insert(pid).second || grew;
    }
  }
  long total = 0;
  for (long pid : tree) {
    const long kb = pss_kb(pid);
    total += kb;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    std::fprintf(stderr, "  %-20s %6ld KiB\n", name.c_str(), kb);
  }
  return {total, static_cast<int>(tree.size())};
}

double painted_ms = -1;
double first_command_ms = -1;
double setup_done_ms = -1;

// The dashboard is painted once its accent colour (the kicker, the players card) shows in
// the content area of the launcher's window.
gboolean look_for_dashboard(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  GdkWindow* gdk = nullptr;
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(it->data))) gdk = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (gdk) break;
  }
  g_list_free(toplevels);
  if (gdk == nullptr) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int width = gdk_window_get_width(gdk) - 80, height = gdk_window_get_height(gdk) - 100;
  if (width <= 0 || height <= 0) return G_SOURCE_CONTINUE;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x + 80, y + 60, width, height);
  if (shot == nullptr) return G_SOURCE_CONTINUE;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int accent = 0;
  for (int row = 0; row < height; row += 2) {
    for (int col = 0; col < width; col += 2) {
      const guchar* p = pixels + row * stride + col * channels;
      if (std::abs(p[0] - 0x35) < 40 && std::abs(p[1] - 0xe0) < 40 && std::abs(p[2] - 0xd1) < 40) ++accent;
    }
  }
  g_object_unref(shot);
  if (accent < 60) return G_SOURCE_CONTINUE;
  painted_ms = ms_since_start();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  shell::gtk::WebViewTuning tuning;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--cache") {
      tuning.cache_model = value == "web"       ? shell::gtk::WebViewTuning::CacheModel::WebBrowser
                           : value == "browser" ? shell::gtk::WebViewTuning::CacheModel::DocumentBrowser
                                                : shell::gtk::WebViewTuning::CacheModel::DocumentViewer;
      ++i;
    } else if (arg == "--accel") {
      tuning.acceleration = value == "always"      ? shell::gtk::WebViewTuning::Acceleration::Always
                            : value == "on-demand" ? shell::gtk::WebViewTuning::Acceleration::OnDemand
                                                   : shell::gtk::WebViewTuning::Acceleration::Never;
      ++i;
    } else if (arg == "--page-cache") {
      tuning.page_cache = true;
    }
  }

  shell::AppContext context = quenmar::launcher::build_app_context();
  shell::Builder builder;
  quenmar::launcher::configure_app(builder, context);
  const auto real_setup = builder.setup_hook();
  const auto real_handler = builder.handler();
  // When the page sent its first command: the part of the time spent before the page runs.
  builder.invoke_handler([&real_handler](shell::AppHandle& app, shell::Invocation call) {
    if (first_command_ms < 0) first_command_ms = ms_since_start();
    real_handler(app, std::move(call));
  });
  long pss = 0;
  int processes = 0;
  builder.setup([&](shell::AppHandle& app) -> std::expected<void, shell::ShellError> {
    auto ready = real_setup(app);
    if (!ready) return ready;
    setup_done_ms = ms_since_start();
    g_timeout_add(10, look_for_dashboard, nullptr);
    auto window = app.get_window("main");
    std::thread([window, &pss, &processes] {
      while (ms_since_start() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::tie(pss, processes) = tree_pss_kb();
      (void)window->close();
    }).detach();
    return {};
  });
  auto result = shell::gtk::run(builder, std::move(context), tuning);
  if (!result) {
    std::fprintf(stderr, "window_bench: %s\n", result.error().message.c_str());
    return 1;
  }
  std::printf("painted_ms=%.0f pss_kb=%ld processes=%d setup_done_ms=%.0f first_command_ms=%.0f\n", painted_ms, pss,
              processes, setup_done_ms, first_command_ms);
  return painted_ms < 0 ? 2 : 0;
}
