// The bounded reader of the command channel: one JSON object per call, as the headless driver
// reads it from a line and the window receives it from the page. Whatever the page or a script
// sends, reading it costs bounded memory and stack.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell {

// Longer calls are refused unread; the largest real one (a login, a folder path) is far below.
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
// The deepest real call nests three levels (call, arguments, preferences).
inline constexpr std::size_t kMaxRequestDepth = 64;

// A call as the channel read it: the top level's names are unique; inside `args` a name given
// twice stays twice, so that each argument's decoder applies its own rule to it. `id_text` is
// the id exactly as it was written (a 30-digit number comes back as the same 30 digits).
struct ChannelMessage {
  Json value;  // always an object
  std::optional<std::string> id_text;
};

// Reads one call's text. The error is the reason without a prefix ("NUL byte in the JSON text",
// "longer than 1048576 bytes", ...).
std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text);

// A headless call line: `cmd` a non-empty text, `args` an object when present (else {}).
struct RequestLine {
  std::optional<std::string> id_text;
  std::string command;
  Json args;
};

// The refusal carries the id when the line was readable enough to hold one; its message is
// the whole answer text, "invalid request: " and the reason.
struct RequestRefusal {
  std::optional<std::string> id_text;
  std::string message;
};

std::expected<RequestLine, RequestRefusal> read_request_line(std::string_view line);

}  // namespace quenmar::shell
