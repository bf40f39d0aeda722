// Our desktop web-view shell: application builder, plug-ins, windows by label, the command
// channel, events to the page, managed state and per-user folders. Two back ends implement
// it: gtk/ (the real window) and headless/ (no window, driven by JSON lines).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::shell {

// Ordered: records go to the page with their keys in declared order.
using Json = nlohmann::ordered_json;

struct ShellError {
  std::string message;
};

// ---- application context (built once at start-up, never changed) ----------------------

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  // Raw RGBA pixels of the window icon and its edge length (16 for a 16x16 icon).
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
};

struct PageFile {
  std::string path;                      // begins with "/"
  std::string mime;                      // served content type
  const std::uint8_t* brotli = nullptr;  // the file compressed with Brotli
  std::size_t brotli_size = 0;
  std::string script_hash;  // "sha256-..." of the module script, for "/index.html" only
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public key file, Base64 of both lines
  std::string install_mode = "passive";
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<PageFile> page_files;
  UpdaterConfig updater;
  // The shell's own functions the page may call, as "<module>|<function>" (for example
  // "window|minimize"). Anything else of the shell is refused; the application's own
  // commands are not subject to this list.
  std::vector<std::string> page_permissions;
};

// ---- windows ----------------------------------------------------------------------------

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<void, ShellError> minimize() = 0;
  virtual std::expected<void, ShellError> hide() = 0;
  virtual std::expected<void, ShellError> show() = 0;
  virtual std::expected<bool, ShellError> is_visible() = 0;
  virtual std::expected<bool, ShellError> is_minimized() = 0;

  // Further operations the page's own title bar uses. Back ends that cannot do them say so.
  virtual std::expected<void, ShellError> close() { return unsupported("close"); }
  virtual std::expected<void, ShellError> toggle_maximize() { return unsupported("toggle_maximize"); }
  virtual std::expected<void, ShellError> start_dragging() { return unsupported("start_dragging"); }
  virtual std::expected<bool, ShellError> is_maximized() { return false; }

 protected:
  static std::unexpected<ShellError> unsupported(const char* what) {
    return std::unexpected(ShellError{std::string("window operation not supported: ") + what});
  }
};

// Options of the native open dialog ("dialog|open").
struct FileDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

// ---- the application handle: what the set-up hook and the commands see ---------------------

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppContext& context() const = 0;

  // Per-user folders: roaming data ($XDG_CONFIG_HOME/<identifier>), local data
  // ($XDG_DATA_HOME/<identifier>) and the log folder (local data + "logs"). Not created here.
  virtual std::expected<std::filesystem::path, ShellError> app_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, ShellError> app_local_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, ShellError> app_log_dir() const = 0;

  // Sends an event to the page (any thread; delivered in emission order).
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Sends several events of one name, in order, as that many emit calls would, each payload
  // given as its compact JSON text (what dumping the payload gives); a shell may hand them on
  // together (one write for all of them instead of one each), with nothing left to convert.
  virtual void emit_all_text(const std::string& event, std::span<const std::string_view> payloads);

  // Windows by label; null when there is none.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;

  // Runs work as a task of the async runtime, or on its blocking pool.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Shows the back end's open dialog (main thread) and calls done with the chosen path, a
  // list of paths when several may be chosen, or null when the user cancelled or there is
  // no dialog (the headless back end).
  virtual void open_file_dialog(const FileDialogOptions& options, std::function<void(Json)> done) {
    (void)options;
    done(nullptr);
  }

  // Managed state: one value per type, set once by the set-up hook.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  // Drops all managed state (called when the application ends, which flushes the log).
  void clear_state() {
    std::unordered_map<std::type_index, std::any> dropped;
    {
      std::lock_guard lock(state_mutex_);
      dropped.swap(state_);
    }
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

// ---- the command channel ------------------------------------------------------------------

// Answers one call from the page. Exactly one of resolve/reject takes effect; later calls
// are ignored. When a Responder is destroyed unanswered it rejects with "INTERNAL_ERROR",
// so no call is left hanging.
class Responder {
 public:
  // Receives the answer: ok and the result, or not ok and the error as a JSON string.
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit Responder(Sink sink);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();
  void resolve(const Json& value);
  void reject(const std::string& error);
  bool answered() const { return answered_.load(); }

 private:
  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string command;
  Json args;  // always an object
  std::shared_ptr<Responder> responder;
};

using SetupHook = std::function<std::expected<void, ShellError>(AppHandle&)>;
using InvokeHandler = std::function<void(AppHandle&, Invocation)>;

// ---- plug-ins -----------------------------------------------------------------------------

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the application is built, before any window exists.
  virtual std::expected<void, ShellError> initialize(AppHandle& app) {
    (void)app;
    return {};
  }
  // Scripts injected into the page at document start, after the shell's own interface.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Answers one of this plug-in's functions called as "plugin:<name>|<function>" (already
  // checked against the page's permissions). Returns false when there is no such function;
  // otherwise the responder is answered, now or later.
  virtual bool call(AppHandle& app, const std::string& function, const Json& args,
                    std::shared_ptr<Responder> responder) {
    (void)app;
    (void)function;
    (void)args;
    (void)responder;
    return false;
  }
};

// ---- building and running -----------------------------------------------------------------

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // The back ends (gtk::run, headless::run) take the builder and the context, run the
  // event loop on the calling (main) thread and return the exit status or the error that
  // stopped the application (a plug-in, the set-up hook, the back end itself).
  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  const SetupHook& setup_hook() const { return setup_; }
  const InvokeHandler& handler() const { return handler_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
};

}  // namespace quenmar::shell
