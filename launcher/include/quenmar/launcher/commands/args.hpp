// Decoding of command arguments: keys matched exactly, a missing key or a wrong JSON type is
// the argument error naming the key, the command and the reason.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenmar::launcher::commands {

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// The JSON type name used in the reasons ("a string", "a boolean", ...).
std::string describe_json_value(const nlohmann::ordered_json& value);

std::expected<std::string, std::string> string_arg(const nlohmann::ordered_json& args, std::string_view key,
                                                   std::string_view command);
std::expected<bool, std::string> bool_arg(const nlohmann::ordered_json& args, std::string_view key,
                                          std::string_view command);
std::expected<const nlohmann::ordered_json*, std::string> object_arg(const nlohmann::ordered_json& args,
                                                                     std::string_view key, std::string_view command);

}  // namespace quenmar::launcher::commands
