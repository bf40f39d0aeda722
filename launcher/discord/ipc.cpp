#include "quenmar/launcher/discord/ipc.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/logging/peer_text.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/security/sockets.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::discord {

namespace {

constexpr std::chrono::milliseconds kStopLook{100};

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Waits until the socket is ready for `events`. Fails with the reason the wait ended.
std::expected<void, FrameError> wait_ready(security::net::SocketHandle fd, security::net::SocketEvent events,
                                           const IoLimits& limits) {
  for (;;) {
    if (limits.stop && limits.stop()) return std::unexpected(FrameError{FrameErrorKind::Stopped, "stopped"});
    std::chrono::nanoseconds slice = kStopLook;
    if (limits.deadline) {
      const auto left = limits.clock->real_wait(*limits.deadline);
      if (left.count() <= 0) return std::unexpected(FrameError{FrameErrorKind::TimedOut, "timed out"});
      slice = std::min(slice, left);
    } else if (!limits.stop) {
      slice = std::chrono::nanoseconds(-1);
    }
    int timeout_ms = -1;
    if (slice.count() >= 0) {
      // Rounded up: a poll of 0 ms before the deadline would spin.
      timeout_ms = static_cast<int>((slice.count() + 999'999) / 1'000'000);
    }
    int error = 0;
    const auto ready = security::net::wait_socket(fd, events, timeout_ms, &error);
    if (ready == security::net::WaitResult::Failed) {
      return std::unexpected(FrameError{FrameErrorKind::Io, fmt::format("poll failed: errno {}", error)});
    }
    if (ready == security::net::WaitResult::Ready) return {};
  }
}

// Reads exactly `size` bytes into `out`.
std::expected<void, FrameError> read_exact(security::net::SocketHandle fd, char* out, std::size_t size,
                                           const IoLimits& limits) {
  using Status = security::net::SocketIo::Status;
  std::size_t done = 0;
  while (done < size) {
    if (auto ready = wait_ready(fd, security::net::SocketEvent::Readable, limits); !ready) return ready;
    const auto n = security::net::receive_some(fd, std::span(out + done, size - done), false);
    if (n.status == Status::Done) {
      done += n.bytes;
      continue;
    }
    if (n.status == Status::Retry) continue;
    if (n.status == Status::Closed) return std::unexpected(FrameError{FrameErrorKind::Closed, "closed"});
    return std::unexpected(FrameError{FrameErrorKind::Io, fmt::format("read failed: errno {}", n.error)});
  }
  return {};
}

std::optional<std::string> random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

// A text member of the error event's data as the log shows it; anything but a text is shown
// as its JSON text. Both bounded by peer_text.
std::optional<std::string> member_text(const nlohmann::json& member) {
  if (member.is_null()) return std::nullopt;
  if (member.is_string()) return logging::peer_text(member.get_ref<const std::string&>());
  return logging::peer_text(member.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

const nlohmann::json& member_of(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kAbsent;
  if (!object.is_object()) return kAbsent;
  auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

}  // namespace

std::string encode_discord_frame(std::uint32_t opcode, std::string_view body) {
  std::string out;
  out.reserve(8 + body.size());
  put_u32(out, opcode);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

std::expected<DiscordFrame, FrameError> read_discord_frame(security::net::SocketHandle fd, const IoLimits& limits) {
  std::array<unsigned char, 8> header{};
  if (auto got = read_exact(fd, reinterpret_cast<char*>(header.data()), header.size(), limits); !got) {
    return std::unexpected(got.error());
  }
  DiscordFrame frame;
  frame.opcode = get_u32(header.data());
  const std::uint32_t length = get_u32(header.data() + 4);
  if (length > kMaxFrameBody) return std::unexpected(FrameError{FrameErrorKind::TooLarge, "discord frame too large"});
  frame.body.resize(length);
  if (auto got = read_exact(fd, frame.body.data(), length, limits); !got) return std::unexpected(got.error());
  return frame;
}

bool write_discord_frame(security::net::SocketHandle fd, std::uint32_t opcode, std::string_view body,
                         const IoLimits& limits) {
  const std::string bytes = encode_discord_frame(opcode, body);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!wait_ready(fd, security::net::SocketEvent::Writable, limits)) return false;
    const auto n = security::net::send_some(fd, std::span(bytes.data() + done, bytes.size() - done), false);
    if (n.status == security::net::SocketIo::Status::Done) {
      done += n.bytes;
      continue;
    }
    if (n.status == security::net::SocketIo::Status::Retry) continue;
    return false;
  }
  return true;
}

std::string build_handshake() {
  nlohmann::json body{{"client_id", std::string(kDiscordApplicationId)}, {"v", 1}};
  return body.dump();
}

std::optional<std::string> build_presence_activity(PresenceMode mode, std::int64_t start) {
  std::string_view details;
  std::string_view state;
  switch (mode) {
    case PresenceMode::InLauncher:
      details = "En el launcher";
      state = "Esperando para jugar";
      break;
    case PresenceMode::Playing:
      details = "Jugando en Quenmar";
      state = "Roleplay en español";
      break;
    default: return std::nullopt;
  }
  auto nonce = random_uuid();
  if (!nonce) return std::nullopt;
  // nlohmann's object keeps its members sorted by key, which is the order Discord is sent.
  nlohmann::json activity{
      {"details", std::string(details)},
      {"state", std::string(state)},
      {"timestamps", {{"start", start}}},
      {"assets", {{"large_image", "logo"}, {"large_text", "Quenmar"}}},
      {"buttons", nlohmann::json::array({{{"label", "Descargar"}, {"url", std::string(kCommunityWebsite)}},
                                         {{"label", "Discord"}, {"url", std::string(kDiscordInvite)}}})},
      {"instance", true},
  };
  nlohmann::json command{
      {"cmd", "SET_ACTIVITY"},
      {"nonce", *nonce},
      {"args",
       {{"pid", static_cast<std::int64_t>(platform::system_process_table().current_process_id())},
        {"activity", std::move(activity)}}},
  };
  return command.dump();
}

std::optional<DiscordRejection> check_discord_reply(std::string_view body, logging::RepeatLimiter& warnings) {
  auto parsed = security::parse_strict_json(body, {.repeated_names = security::RepeatedNames::KeepLast});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto evt = parsed->find("evt");
  if (evt == parsed->end() || !evt->is_string() || evt->get_ref<const std::string&>() != "ERROR") return std::nullopt;
  const nlohmann::json& data = member_of(*parsed, "data");
  const nlohmann::json& code = member_of(data, "code");
  DiscordRejection rejection;
  if (code.is_number_integer()) {
    rejection.code = code.get<std::int64_t>();
  } else {
    rejection.code_text = member_text(code);
  }
  rejection.message = member_text(member_of(data, "message"));
  std::vector<logging::Field> fields;
  if (rejection.code) {
    fields.emplace_back("code", static_cast<long long>(*rejection.code));
  } else if (rejection.code_text) {
    fields.emplace_back("code", *rejection.code_text);
  } else {
    fields.emplace_back("code", nullptr);
  }
  // Not "message": that member of a log line's fields is the event's own text.
  if (rejection.message) {
    fields.emplace_back("discord_message", *rejection.message);
  } else {
    fields.emplace_back("discord_message", nullptr);
  }
  warnings.warn(kLogTarget, "discord rejected the rich presence", std::move(fields));
  return rejection;
}

}  // namespace quenmar::launcher::discord
