#include "quenmar/shell/plugins.hpp"

namespace quenmar::shell {

namespace {

class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  bool call(AppHandle& app, const std::string& function, const Json& args,
            std::shared_ptr<Responder> responder) override {
    if (function != "open") return false;
    FileDialogOptions options;
    options.directory = args.value("directory", false);
    options.multiple = args.value("multiple", false);
    if (auto it = args.find("title"); it != args.end() && it->is_string()) options.title = *it;
    if (auto it = args.find("defaultPath"); it != args.end() && it->is_string()) options.default_path = *it;
    app.open_file_dialog(options, [responder](Json chosen) { responder->resolve(chosen); });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace quenmar::shell
