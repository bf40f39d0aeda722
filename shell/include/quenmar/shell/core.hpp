// The part of the application both back ends share: the async runtime, per-user folders,
// managed state, windows by label, event listeners of the page, and the dispatch of a call
// (an application command or one of the shell's own functions) to its handler.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell {

// Per-user folders named by the application identifier: roaming data under
// $XDG_CONFIG_HOME (default ~/.config), local data under $XDG_DATA_HOME (default
// ~/.local/share). An unset, empty or relative variable takes the default.
std::expected<std::filesystem::path, ShellError> roaming_data_dir(const std::string& identifier);
std::expected<std::filesystem::path, ShellError> local_data_dir(const std::string& identifier);
// Windows: the profile folder whose AppData holds the two folders above, in place of the
// system's known folders, for the rest of the process (the launcher's test build sets it at
// start-up, so that tests sharing one Wine prefix each have their own). Other systems take
// their folders from their own variables and ignore it.
void set_profile_folder(std::filesystem::path folder);

// Serialises JSON for the page or a log line: invalid UTF-8 in strings is replaced instead
// of failing the whole answer.
std::string dump_json(const Json& value, bool ascii_only = false);

// Reads one JSON text from the page, a peer or a file with the strict reader (no byte-order
// mark, no NUL, bounded nesting); a repeated name keeps its last value. None when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

// Text of the refusal of a shell function outside the page's permissions.
std::string refusal_text(const std::string& function_id);

// A standalone Asio io_context on a few threads for tasks, and a thread pool for blocking
// work. Work that throws is dropped (its Responder, if any, then answers INTERNAL_ERROR).
class Runtime {
 public:
  Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // Stops taking work, lets running work finish and joins every thread.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How the page-side interface reaches the back end's web view: WebKit's script message handler
// "quenmar" (window.webkit.messageHandlers.quenmar) or WebView2's window.chrome.webview.
enum class PagePost { WebKit, WebView2 };

class Core : public AppHandle {
 public:
  // Delivers an event the application or the page emitted (any thread).
  using EventSink = std::function<void(const std::string& event, const Json& payload)>;
  // Delivers several events of one name at once, in order, each payload as compact JSON text
  // (any thread).
  using EventBatchSink = std::function<void(const std::string& event, std::span<const std::string_view> payloads)>;
  using DialogBackend = std::function<void(const FileDialogOptions&, std::function<void(Json)>)>;

  Core(AppContext context, Builder& builder);
  ~Core() override;

  // ---- AppHandle
  const AppContext& context() const override { return context_; }
  std::expected<std::filesystem::path, ShellError> app_data_dir() const override;
  std::expected<std::filesystem::path, ShellError> app_local_data_dir() const override;
  std::expected<std::filesystem::path, ShellError> app_log_dir() const override;
  void emit(const std::string& event, const Json& payload) override;
  void emit_all_text(const std::string& event, std::span<const std::string_view> payloads) override;
  std::shared_ptr<Window> get_window(const std::string& label) override;
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> work) override;
  void open_file_dialog(const FileDialogOptions& options, std::function<void(Json)> done) override;

  // ---- what the back ends set up
  void set_event_sink(EventSink sink);
  // Optional: without it emit_all_text hands the events to the event sink one by one.
  void set_event_batch_sink(EventBatchSink sink);
  void set_dialog_backend(DialogBackend dialog);
  void add_window(std::shared_ptr<Window> window);

  // Initialises the plug-ins in their order, then runs the set-up hook (main thread).
  std::expected<void, ShellError> initialize_plugins();
  std::expected<void, ShellError> run_setup();

  // Hands one call to its handler; main thread. "plugin:<module>|<function>" names a shell
  // function (checked against the page's permissions), anything else an application command.
  void dispatch(const std::string& command, Json args, std::shared_ptr<Responder> responder);

  // The page-side interface (posting the way the back end's web view receives) and every
  // plug-in's scripts, in injection order.
  std::vector<std::string> page_scripts(const std::string& channel_token, PagePost post = PagePost::WebKit) const;

  // Whether the page listens to an event at the moment.
  bool page_listens(const std::string& event) const;

  // Drops managed state (flushing the log) and stops the runtime. Idempotent.
  void shutdown();

 private:
  struct Sinks {
    EventSink each;
    EventBatchSink batch;
  };
  // The event sinks as they are now; none once the core is shut down. Shared rather than copied:
  // a scan emits events a few at a time, and copying two functions for each call cost more than
  // the events themselves.
  std::shared_ptr<const Sinks> sinks();
  void call_shell_function(const std::string& module, const std::string& function, const Json& args,
                           std::shared_ptr<Responder> responder);
  bool call_window_function(const std::string& function, const Json& args, Responder& responder);
  bool call_event_function(const std::string& function, const Json& args, Responder& responder);
  bool call_app_function(const std::string& function, Responder& responder);

  AppContext context_;
  Builder& builder_;
  std::set<std::string> permissions_;
  Runtime runtime_;

  mutable std::mutex mutex_;
  // Replaced whole when a sink is set; none once shut down.
  std::shared_ptr<const Sinks> sinks_ = std::make_shared<const Sinks>();
  DialogBackend dialog_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::uint64_t next_listener_ = 1;
  bool shut_down_ = false;
};

// The shell's page-side interface, injected first into the top frame of our own page. It
// offers window.__QUENMAR_INTERNALS__ with invoke(cmd, args) and subscribe(event, fn), and
// posts each call, with the channel token, as one JSON text to the back end's message channel.
std::string page_interface_script(const std::string& channel_token, PagePost post = PagePost::WebKit);

}  // namespace quenmar::shell
