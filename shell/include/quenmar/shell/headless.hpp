// The headless back end: no window; one JSON request per line on standard input, one JSON
// line per answer, event and window operation on standard output.
//
// Requests:  {"id": 1, "cmd": "set_nickname", "args": {"nickname": "Juan"}}
//            ("id" is optional and echoed as given; "args" defaults to {}).
// Answers:   {"id": 1, "ok": <result>}  or  {"id": 1, "error": "<text>"}
// Events:    {"event": "<name>", "payload": <payload>}
// Windows:   {"window": "main", "action": "minimize" | "hide" | "show" | "close" |
//             "toggle_maximize" | "start_dragging"}; the window's visible, minimised and
//             maximised states answer what these operations recorded.
// A line that is not such a request (not JSON, longer than 1 MiB, nested deeper than 64, a raw
// NUL, a repeated "id", "cmd" or "args") is answered {"error": "invalid request: <why>"} (with
// its "id" when one could be read) and the next line is read. Blank lines are skipped. The id is
// echoed byte for byte as the line wrote it.
#pragma once

#include <cstdio>
#include <expected>
#include <istream>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell::headless {

// The status the driver ends with when an answer could not be written (EX_IOERR).
inline constexpr int kOutputFailedStatus = 74;

// Opens the null device in place of a closed standard descriptor and makes a closed reader of
// standard output a write error instead of a signal; on Windows the standard input and output
// pass their bytes unchanged (binary mode). The driver's entry calls it first.
void secure_standard_descriptors();

// Initialises the plug-ins, runs the set-up hook on the calling (main) thread and then serves
// standard input until it ends and every started call has answered; then drops managed state
// and returns 0. When an answer cannot be written it says so on standard error, stops reading
// and returns kOutputFailedStatus. A failing plug-in or set-up hook is returned as the error.
std::expected<int, ShellError> run(Builder& builder, AppContext context);

// The same with other streams (tests).
std::expected<int, ShellError> run(Builder& builder, AppContext context, std::istream& in, std::FILE* out);

}  // namespace quenmar::shell::headless
