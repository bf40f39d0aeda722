#include "quenmar/shell/request.hpp"

#include <set>
#include <vector>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::shell {

std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return std::unexpected("longer than " + std::to_string(kMaxRequestBytes) + " bytes");
  security::StrictJsonOptions options;
  options.repeated_names = security::RepeatedNames::KeepAll;
  options.max_depth = kMaxRequestDepth;
  std::vector<security::JsonMemberText> members;
  auto value = security::parse_strict_ordered_json(text, options, &members);
  if (!value) {
    // The parser's own syntax messages say little to a script; the reader's refusals (a NUL, the
    // depth, a byte-order mark, a repeated name) say what to fix.
    const std::string& reason = value.error().message;
    return std::unexpected(reason.starts_with("[json.exception") ? std::string("line is not JSON") : reason);
  }
  if (!value->is_object()) return std::unexpected(std::string("line is not a JSON object"));
  ChannelMessage message{std::move(*value), std::nullopt};
  // The call's own names must be unambiguous: which id or command was meant is not a guess.
  std::set<std::string, std::less<>> seen;
  for (const auto& member : members) {
    if (!seen.insert(member.name).second) return std::unexpected("repeated member name \"" + member.name + "\"");
    if (member.name == "id") message.id_text = member.text;
  }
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
