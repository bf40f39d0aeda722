#include "quenmar/shell/core.hpp"

#include <thread>

#include <fmt/format.h>

#include "quenmar/security/failure_report.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/strict_json.hpp"
#include "system.hpp"

namespace quenmar::shell {

namespace {

std::expected<std::filesystem::path, ShellError> user_folder(sys::UserFolder which, const std::string& identifier) {
  if (identifier.empty()) return std::unexpected(ShellError{"the application identifier is empty"});
  auto base = sys::user_folder(which);
  if (!base) return std::unexpected(ShellError{std::move(base.error())});
  return *base / security::path_from_utf8(identifier);
}

unsigned task_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : (n > 4 ? 4 : n);
}

std::string text_arg(const Json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::filesystem::path, ShellError> roaming_data_dir(const std::string& identifier) {
  return user_folder(sys::UserFolder::Roaming, identifier);
}

void set_profile_folder(std::filesystem::path folder) { sys::set_profile_folder(std::move(folder)); }

std::expected<std::filesystem::path, ShellError> local_data_dir(const std::string& identifier) {
  return user_folder(sys::UserFolder::Local, identifier);
}

std::string dump_json(const Json& value, bool ascii_only) {
  return value.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  security::StrictJsonOptions options;
  options.repeated_names = security::RepeatedNames::KeepLast;
  auto value = security::parse_strict_ordered_json(text, options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

namespace {

// A payload handed over as text; a text that is not JSON (which no caller gives) arrives as null.
Json payload_from_text(std::string_view text) {
  auto value = parse_json(text);
  return value ? std::move(*value) : Json();
}

}  // namespace

void AppHandle::emit_all_text(const std::string& event, std::span<const std::string_view> payloads) {
  for (std::string_view text : payloads) emit(event, payload_from_text(text));
}

std::string refusal_text(const std::string& function_id) {
  return fmt::format("shell function \"{}\" is not allowed for this page", function_id);
}

Core::Core(AppContext context, Builder& builder)
    : context_(std::move(context)),
      builder_(builder),
      permissions_(context_.page_permissions.begin(), context_.page_permissions.end()),
      runtime_(task_thread_count(), 8) {}

Core::~Core() { shutdown(); }

std::expected<std::filesystem::path, ShellError> Core::app_data_dir() const {
  return roaming_data_dir(context_.identifier);
}

std::expected<std::filesystem::path, ShellError> Core::app_local_data_dir() const {
  return local_data_dir(context_.identifier);
}

std::expected<std::filesystem::path, ShellError> Core::app_log_dir() const {
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / "logs";
}

void Core::emit(const std::string& event, const Json& payload) {
  auto taken = sinks();
  if (taken && taken->each) taken->each(event, payload);
}

std::shared_ptr<const Core::Sinks> Core::sinks() {
  std::lock_guard lock(mutex_);
  return sinks_;
}

void Core::emit_all_text(const std::string& event, std::span<const std::string_view> payloads) {
  auto taken = sinks();
  if (!taken) return;
  const auto& [sink, batch] = *taken;
  if (batch) {
    batch(event, payloads);
  } else if (sink) {
    for (std::string_view text : payloads) sink(event, payload_from_text(text));
  }
}

std::shared_ptr<Window> Core::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void Core::spawn(std::function<void()> task) { runtime_.spawn(std::move(task)); }
void Core::spawn_blocking(std::function<void()> work) { runtime_.spawn_blocking(std::move(work)); }

void Core::open_file_dialog(const FileDialogOptions& options, std::function<void(Json)> done) {
  DialogBackend dialog;
  {
    std::lock_guard lock(mutex_);
    dialog = dialog_;
  }
  if (!dialog) {
    done(nullptr);
    return;
  }
  dialog(options, std::move(done));
}

void Core::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  sinks_ = std::make_shared<const Sinks>(Sinks{std::move(sink), sinks_->batch});
}

void Core::set_event_batch_sink(EventBatchSink sink) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  sinks_ = std::make_shared<const Sinks>(Sinks{sinks_->each, std::move(sink)});
}

void Core::set_dialog_backend(DialogBackend dialog) {
  std::lock_guard lock(mutex_);
  dialog_ = std::move(dialog);
}

void Core::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  windows_[window->label()] = std::move(window);
}

std::expected<void, ShellError> Core::initialize_plugins() {
  for (auto& plugin : builder_.plugins()) {
    try {
      auto done = plugin->initialize(*this);
      if (!done) {
        return std::unexpected(ShellError{fmt::format("plug-in {}: {}", plugin->name(), done.error().message)});
      }
    } catch (const std::exception& e) {
      return std::unexpected(ShellError{fmt::format("plug-in {}: {}", plugin->name(), e.what())});
    }
  }
  return {};
}

std::expected<void, ShellError> Core::run_setup() {
  if (!builder_.setup_hook()) return {};
  try {
    return builder_.setup_hook()(*this);
  } catch (const std::exception& e) {
    return std::unexpected(ShellError{fmt::format("set-up failed: {}", e.what())});
  } catch (...) {
    return std::unexpected(ShellError{"set-up failed"});
  }
}

void Core::dispatch(const std::string& command, Json args, std::shared_ptr<Responder> responder) {
  if (!args.is_object()) args = Json::object();
  constexpr std::string_view prefix = "plugin:";
  if (command.starts_with(prefix)) {
    const auto bar = command.find('|', prefix.size());
    if (bar == std::string::npos) {
      responder->reject(refusal_text(command.substr(prefix.size())));
      return;
    }
    call_shell_function(command.substr(prefix.size(), bar - prefix.size()), command.substr(bar + 1), args,
                        std::move(responder));
    return;
  }
  if (!builder_.handler()) {
    responder->reject(fmt::format("unknown command: {}", command));
    return;
  }
  try {
    builder_.handler()(*this, Invocation{command, std::move(args), std::move(responder)});
  } catch (...) {
    // The handler's copy of the Responder is gone: an unanswered call answers INTERNAL_ERROR.
    security::report_current_exception("command handler");
  }
}

void Core::call_shell_function(const std::string& module, const std::string& function, const Json& args,
                               std::shared_ptr<Responder> responder) {
  const std::string id = module + "|" + function;
  if (!permissions_.contains(id)) {
    responder->reject(refusal_text(id));
    return;
  }
  try {
    bool known = false;
    if (module == "window") {
      known = call_window_function(function, args, *responder);
    } else if (module == "event") {
      known = call_event_function(function, args, *responder);
    } else if (module == "app") {
      known = call_app_function(function, *responder);
    } else {
      for (auto& plugin : builder_.plugins()) {
        if (plugin->name() == module) {
          known = plugin->call(*this, function, args, responder);
          break;
        }
      }
    }
    if (!known) responder->reject(fmt::format("shell function \"{}\" is not available", id));
  } catch (const std::exception& e) {
    responder->reject(e.what());
  }
}

bool Core::call_window_function(const std::string& function, const Json& args, Responder& responder) {
  auto window = get_window(text_arg(args, "label", "main"));
  if (!window) {
    responder.reject(fmt::format("window not found: {}", text_arg(args, "label", "main")));
    return true;
  }
  auto answer_void = [&](const std::expected<void, ShellError>& r) {
    if (r)
      responder.resolve(nullptr);
    else
      responder.reject(r.error().message);
  };
  auto answer_bool = [&](const std::expected<bool, ShellError>& r) {
    if (r)
      responder.resolve(*r);
    else
      responder.reject(r.error().message);
  };
  if (function == "minimize")
    answer_void(window->minimize());
  else if (function == "close")
    answer_void(window->close());
  else if (function == "toggle_maximize")
    answer_void(window->toggle_maximize());
  else if (function == "start_dragging")
    answer_void(window->start_dragging());
  else if (function == "is_visible")
    answer_bool(window->is_visible());
  else if (function == "is_minimized")
    answer_bool(window->is_minimized());
  else if (function == "is_maximized")
    answer_bool(window->is_maximized());
  else if (function == "title") {
    for (const auto& w : context_.windows) {
      if (w.label == window->label()) {
        responder.resolve(w.title);
        return true;
      }
    }
    responder.resolve("");
  } else {
    return false;
  }
  return true;
}

bool Core::call_event_function(const std::string& function, const Json& args, Responder& responder) {
  const std::string event = text_arg(args, "event");
  if (function == "listen") {
    if (event.empty()) {
      responder.reject("event name missing");
      return true;
    }
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = next_listener_++;
      listeners_[event].insert(id);
    }
    responder.resolve(id);
  } else if (function == "unlisten") {
    auto it = args.find("id");
    if (it != args.end() && it->is_number_unsigned()) {
      std::lock_guard lock(mutex_);
      auto found = listeners_.find(event);
      if (found != listeners_.end()) {
        found->second.erase(it->get<std::uint64_t>());
        if (found->second.empty()) listeners_.erase(found);
      }
    }
    responder.resolve(nullptr);
  } else if (function == "emit" || function == "emit_to") {
    if (event.empty()) {
      responder.reject("event name missing");
      return true;
    }
    // There is one web view: every target is the page itself.
    emit(event, args.contains("payload") ? args["payload"] : Json(nullptr));
    responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

bool Core::call_app_function(const std::string& function, Responder& responder) {
  if (function == "name")
    responder.resolve(context_.product_name);
  else if (function == "version")
    responder.resolve(context_.version);
  else if (function == "identifier")
    responder.resolve(context_.identifier);
  else
    return false;
  return true;
}

bool Core::page_listens(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains(event);
}

std::vector<std::string> Core::page_scripts(const std::string& channel_token, PagePost post) const {
  std::vector<std::string> scripts{page_interface_script(channel_token, post)};
  for (const auto& plugin : builder_.plugins()) {
    for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
  }
  return scripts;
}

void Core::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
  }
  // State first: dropping it flushes the log while the runtime can still finish its work.
  clear_state();
  runtime_.shutdown();
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  sinks_ = nullptr;
  dialog_ = nullptr;
  windows_.clear();
}

}  // namespace quenmar::shell
