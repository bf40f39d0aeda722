#include "quenmar/shell/request.hpp"

#include <set>
#include <vector>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::shell {

std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text) {
  if (text.size() > kMaxRequestBytes)
    return std::unexpected("longer than " + std::to_string(kMaxRequestBytes) + " bytes");
  security::StrictJsonOptions options;
  options.repeated_names = security::RepeatedNames::KeepAll;
  options.max_depth = kMaxRequestDepth;
  auto node = security::parse_json_node(text, options);
  if (!node) {
    // The parser's own syntax messages say little to a script; the reader's refusals (a NUL, the
    // depth, a byte-order mark, a repeated name) say what to fix.
    const std::string& reason = node.error().message;
    return std::unexpected(reason.starts_with("[json.exception") || node.error().kind == security::JsonErrorKind::Syntax
                               ? std::string("line is not JSON")
                               : reason);
  }
  if (!node->is_object()) return std::unexpected(std::string("line is not a JSON object"));
  // The call's own names must be unambiguous: which id or command was meant is not a guess.
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> id_text;
  for (const auto& member : node->members) {
    if (!seen.insert(member.name).second) return std::unexpected("repeated member name \"" + member.name + "\"");
    if (member.name == "id") {
      // A number comes back exactly as written (30 digits stay 30 digits); anything else as JSON.
      id_text = member.value.kind == security::JsonNode::Kind::Number ? member.value.text
                                                                      : security::to_ordered_json(member.value).dump();
    }
  }
  ChannelMessage message{security::to_ordered_json(std::move(*node)), std::move(id_text)};
  return message;
}

std::expected<RequestLine, RequestRefusal> read_request_line(std::string_view line) {
  auto refuse = [](std::optional<std::string> id, std::string reason) {
    return std::unexpected(RequestRefusal{std::move(id), "invalid request: " + reason});
  };
  auto message = read_channel_message(line);
  if (!message) return refuse(std::nullopt, message.error());
  const Json& doc = message->value;
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return refuse(message->id_text, "\"cmd\" must be a non-empty text");
  }
  Json args = Json::object();
  if (auto it = doc.find("args"); it != doc.end()) {
    if (!it->is_object()) return refuse(message->id_text, "\"args\" must be an object");
    args = *it;
  }
  return RequestLine{message->id_text, cmd->get<std::string>(), std::move(args)};
}

}  // namespace quenmar::shell
