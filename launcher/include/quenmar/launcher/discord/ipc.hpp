// What the launcher speaks with the local Discord client over its IPC socket: frames of an
// 8-byte header (opcode, body length, both unsigned 32-bit little-endian) and a UTF-8 JSON
// body, the handshake, the activity command and the check of Discord's replies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/launcher/clock/wait_clock.hpp"
#include "quenmar/launcher/discord/presence.hpp"
#include "quenmar/launcher/logging/repeats.hpp"
#include "quenmar/security/sockets.hpp"

namespace quenmar::launcher::discord {

inline constexpr std::string_view kLogTarget = "quenmar_launcher::discord";

// The community's Discord application and the two addresses behind the activity's buttons.
inline constexpr std::string_view kDiscordApplicationId = "1318307625184927744";
inline constexpr std::string_view kCommunityWebsite = "https://quenmar.com";
inline constexpr std::string_view kDiscordInvite = "https://discord.gg/quenmar";

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;

// The longest body an incoming frame may announce.
inline constexpr std::uint32_t kMaxFrameBody = 65'536;

struct DiscordFrame {
  std::uint32_t opcode = 0;
  std::string body;
  friend bool operator==(const DiscordFrame&, const DiscordFrame&) = default;
};

enum class FrameErrorKind {
  Closed,    // the other side closed before a whole frame arrived
  TooLarge,  // the header announced more than kMaxFrameBody bytes
  TimedOut,  // the deadline passed
  Stopped,   // the caller's stop condition came true
  Io,        // the socket failed
};

struct FrameError {
  FrameErrorKind kind = FrameErrorKind::Io;
  std::string message;  // "discord frame too large" for TooLarge
};

std::string encode_discord_frame(std::uint32_t opcode, std::string_view body);

// How long a read or write may wait: until `deadline` on `clock` (none: no limit) and while
// `stop()` (looked at every 100 ms of real time at least) is false.
struct IoLimits {
  const clock::WaitClock* clock = &clock::system_wait_clock();
  std::optional<clock::SteadyTime> deadline = std::nullopt;
  std::function<bool()> stop = {};
};

// Reads one frame from a stream socket: the header, the length check (before anything is
// allocated for the body), the body.
std::expected<DiscordFrame, FrameError> read_discord_frame(security::net::SocketHandle fd, const IoLimits& limits = {});
// Writes one whole frame; never raises SIGPIPE.
bool write_discord_frame(security::net::SocketHandle fd, std::uint32_t opcode, std::string_view body,
                         const IoLimits& limits = {});

// {"client_id":"<application id>","v":1}
std::string build_handshake();
// The SET_ACTIVITY command for an InLauncher or Playing presence, compact, the members of
// every object in ascending order of their keys, with a fresh nonce; nothing for Off (the
// worker never asks for it) or when no random nonce can be made.
std::optional<std::string> build_presence_activity(PresenceMode mode, std::int64_t start);

// What a reply with "evt": "ERROR" said; absent members stay empty.
struct DiscordRejection {
  std::optional<std::int64_t> code;      // a whole-number code
  std::optional<std::string> code_text;  // any other code, as text
  std::optional<std::string> message;
  friend bool operator==(const DiscordRejection&, const DiscordRejection&) = default;
};
// Inspects one reply: a body that is not JSON is ignored; an error event is logged through
// `warnings` (WARN "discord rejected the rich presence") and answered.
std::optional<DiscordRejection> check_discord_reply(std::string_view body, logging::RepeatLimiter& warnings);

}  // namespace quenmar::launcher::discord
