#include "quenmar/launcher/commands/args.hpp"

#include <fmt/format.h>

namespace quenmar::launcher::commands {

using json = nlohmann::ordered_json;

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
// The argument's value, or the error for a missing key.
std::expected<const json*, std::string> find_arg(const json& args, std::string_view key, std::string_view command) {
  if (!args.is_object()) return std::unexpected(argument_error(key, command, "the arguments are not an object"));
  // The channel keeps a name given twice as two members; which one was meant is not a guess.
  const json* found = nullptr;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it.key() != key) continue;
    if (found != nullptr)
      return std::unexpected(argument_error(key, command, fmt::format("duplicate field `{}`", key)));
    found = &it.value();
  }
  if (found == nullptr) return std::unexpected(argument_error(key, command, fmt::format("missing field `{}`", key)));
  return found;
}
}  // namespace

std::expected<std::string, std::string> string_arg(const json& args, std::string_view key, std::string_view command) {
  auto value = find_arg(args, key, command);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string())
    return std::unexpected(
        argument_error(key, command, fmt::format("invalid type: {}, expected a string", describe_json_value(**value))));
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const json& args, std::string_view key, std::string_view command) {
  auto value = find_arg(args, key, command);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean())
    return std::unexpected(argument_error(
        key, command, fmt::format("invalid type: {}, expected a boolean", describe_json_value(**value))));
  return (*value)->get<bool>();
}

std::expected<const json*, std::string> object_arg(const json& args, std::string_view key, std::string_view command) {
  auto value = find_arg(args, key, command);
  if (!value) return std::unexpected(value.error());
  return *value;
}

}  // namespace quenmar::launcher::commands
