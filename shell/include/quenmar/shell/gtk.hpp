// The GTK back end: the real window with a WebKitGTK web view showing the embedded page.
#pragma once

#include <expected>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell::gtk {

// How the web view spends memory and time. The defaults suit one local page: no memory
// cache worth the name (every file comes from the program itself), no back-forward page
// cache, and no GPU compositing (a software GL path costs memory and start-up time).
struct WebViewTuning {
  enum class CacheModel { DocumentViewer, DocumentBrowser, WebBrowser };
  enum class Acceleration { Never, OnDemand, Always };
  CacheModel cache_model = CacheModel::DocumentViewer;
  Acceleration acceleration = Acceleration::Never;
  bool page_cache = false;
};

// Creates the context's windows, initialises the plug-ins, runs the set-up hook on the main
// thread (before the page can call anything), then runs the GTK main loop until the last
// window closes. Returns 0, or the error that stopped the application.
std::expected<int, ShellError> run(Builder& builder, AppContext context, const WebViewTuning& tuning = {});

}  // namespace quenmar::shell::gtk
