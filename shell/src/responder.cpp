#include "quenmar/shell/shell.hpp"

#include "quenmar/security/failure_report.hpp"

namespace quenmar::shell {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  // Nobody answered: the caller must still hear back, or the page waits forever.
  if (answered_.exchange(true)) return;
  try {
    if (sink_) sink_(false, Json("INTERNAL_ERROR"));
  } catch (...) {
    security::report_current_exception("answer to the page");
  }
}

void Responder::resolve(const Json& value) {
  if (answered_.exchange(true)) return;
  Sink sink = std::move(sink_);
  try {
    if (sink) sink(true, value);
  } catch (...) {
    security::report_current_exception("answer to the page");
  }
}

void Responder::reject(const std::string& error) {
  if (answered_.exchange(true)) return;
  Sink sink = std::move(sink_);
  try {
    if (sink) sink(false, Json(error));
  } catch (...) {
    security::report_current_exception("answer to the page");
  }
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace quenmar::shell
