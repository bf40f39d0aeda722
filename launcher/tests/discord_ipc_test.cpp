// What the presence worker speaks with Discord: frames read off a real socket (whole,
// truncated, oversized, late), the exact handshake and activity texts, the check of replies,
// and the rules by which the presence value changes and wakes the worker.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/launcher/discord/ipc.hpp"
#include "quenmar/launcher/discord/presence.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::discord {
namespace {

using namespace std::chrono_literals;

std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A connected pair: the test writes Discord's side, the launcher's code reads the other.
struct SocketPair {
  int ours = -1;
  int theirs = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    close_theirs();
  }
  void close_theirs() {
    if (theirs >= 0) ::close(theirs);
    theirs = -1;
  }
};

TEST(DiscordFrames, ReadsWhatThePeerSent) {
  struct Case {
    const char* label;
    std::string sent;  // followed by the peer closing its end
    std::vector<std::expected<DiscordFrame, FrameErrorKind>> reads;
  };
  const std::string big(65'536, 'a');
  const std::vector<Case> cases = {
      {"handshake answer", header(1, 7) + R"({"a":1})", {DiscordFrame{1, R"({"a":1})"}}},
      {"empty body", header(2, 0), {DiscordFrame{2, ""}}},
      {"little-endian fields", header(0x01020304, 2) + "ok", {DiscordFrame{0x01020304, "ok"}}},
      {"two frames in one write",
       header(1, 1) + "x" + header(3, 2) + "yz",
       {DiscordFrame{1, "x"}, DiscordFrame{3, "yz"}, std::unexpected(FrameErrorKind::Closed)}},
      {"largest body", header(1, 65'536) + big, {DiscordFrame{1, big}}},
      {"one byte over the limit", header(1, 65'537) + "abc", {std::unexpected(FrameErrorKind::TooLarge)}},
      {"length of 4 GiB", header(1, 0xFFFFFFFF), {std::unexpected(FrameErrorKind::TooLarge)}},
      {"header cut short", header(1, 4).substr(0, 5), {std::unexpected(FrameErrorKind::Closed)}},
      {"body cut short", header(1, 10) + "abcd", {std::unexpected(FrameErrorKind::Closed)}},
      {"nothing", "", {std::unexpected(FrameErrorKind::Closed)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SocketPair pair;
    // A writer of its own: the largest frame does not fit the socket's buffer at once.
    std::thread writer([&c, theirs = pair.theirs] {
      std::size_t done = 0;
      while (done < c.sent.size()) {
        const ssize_t n = ::send(theirs, c.sent.data() + done, c.sent.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(theirs, SHUT_WR);
    });
    for (const auto& expected : c.reads) {
      auto got = read_discord_frame(pair.ours);
      if (expected) {
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->opcode, expected->opcode);
        EXPECT_EQ(got->body, expected->body);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, expected.error());
        if (expected.error() == FrameErrorKind::TooLarge) {
          EXPECT_EQ(got.error().message, "discord frame too large");
        }
      }
    }
    // Whatever the reads left unread must not keep the writer waiting.
    ::shutdown(pair.ours, SHUT_RDWR);
    writer.join();
  }
}

TEST(DiscordFrames, EncodesHeaderThenBody) {
  EXPECT_EQ(encode_discord_frame(1, "ab"), std::string("\x01\0\0\0\x02\0\0\0ab", 10));
  EXPECT_EQ(encode_discord_frame(0, ""), std::string(8, '\0'));
  SocketPair pair;
  const std::string body = R"({"cmd":"SET_ACTIVITY"})";
  ASSERT_TRUE(write_discord_frame(pair.ours, kOpFrame, body));
  std::string received(8 + body.size(), '\0');
  ASSERT_EQ(::recv(pair.theirs, received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(received.size()));
  EXPECT_EQ(received, encode_discord_frame(kOpFrame, body));
  // Discord gone: a failed write, and no SIGPIPE ending the test.
  pair.close_theirs();
  EXPECT_FALSE(write_discord_frame(pair.ours, kOpFrame, body));
}

TEST(DiscordFrames, SilentPeerTimesOutOnTheWaitClockAndAStopEndsTheWaitEarly) {
  SocketPair pair;
  ::send(pair.theirs, "\x01\0\0", 3, 0);  // a header begun and never finished
  const clock::FastWaitClock fast(100);
  const auto start = fast.now();
  const auto real_start = std::chrono::steady_clock::now();
  auto got = read_discord_frame(pair.ours, {&fast, start + 5s});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FrameErrorKind::TimedOut);
  EXPECT_GE(fast.now() - start, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 4s);  // 5 s of the fast clock are 50 ms

  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.store(true);
  });
  got = read_discord_frame(pair.ours, {&clock::system_wait_clock(), std::nullopt, [&] { return stop.load(); }});
  stopper.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FrameErrorKind::Stopped);
}

// The activity with its nonce replaced, to compare whole texts.
std::string without_nonce(const std::string& body) {
  static const std::regex kNonce(R"("nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  EXPECT_TRUE(std::regex_search(body, kNonce)) << body;
  return std::regex_replace(body, kNonce, R"("nonce":"N")");
}

TEST(DiscordMessages, HandshakeAndActivityTexts) {
  EXPECT_EQ(build_handshake(), R"({"client_id":")" + std::string(kDiscordApplicationId) + R"(","v":1})");
  const std::string pid = std::to_string(::getpid());
  const std::string buttons = R"("buttons":[{"label":"Descargar","url":"https://quenmar.com"},)"
                              R"({"label":"Discord","url":"https://discord.gg/quenmar"}],)";
  auto launcher = build_presence_activity(PresenceMode::InLauncher, 1'765'000'000);
  ASSERT_TRUE(launcher);
  EXPECT_EQ(without_nonce(*launcher),
            R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Quenmar"},)" + buttons +
                R"("details":"En el launcher","instance":true,"state":"Esperando para jugar",)"
                R"("timestamps":{"start":1765000000}},"pid":)" +
                pid + R"(},"cmd":"SET_ACTIVITY","nonce":"N"})");
  auto playing = build_presence_activity(PresenceMode::Playing, 42);
  ASSERT_TRUE(playing);
  EXPECT_EQ(without_nonce(*playing),
            R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Quenmar"},)" + buttons +
                R"("details":"Jugando en Quenmar","instance":true,"state":"Roleplay en español",)"
                R"("timestamps":{"start":42}},"pid":)" +
                pid + R"(},"cmd":"SET_ACTIVITY","nonce":"N"})");
  // A new nonce for every command; nothing for a hidden presence.
  EXPECT_NE(*build_presence_activity(PresenceMode::Playing, 42), *playing);
  EXPECT_FALSE(build_presence_activity(PresenceMode::Off, 42));
}

TEST(DiscordMessages, RepliesOnlyErrorEventsCount) {
  struct Case {
    const char* body;
    std::optional<DiscordRejection> expected;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"SET_ACTIVITY","evt":null,"data":{}})", std::nullopt},
      {R"({"cmd":"DISPATCH","evt":"READY"})", std::nullopt},
      {"not json", std::nullopt},
      {"\xEF\xBB\xBF{\"evt\":\"ERROR\"}", std::nullopt},  // a byte-order mark is no JSON of ours
      {R"(["ERROR"])", std::nullopt},
      {R"({"evt":"ERROR","data":{"code":4000,"message":"child \"activity\" fails"}})",
       DiscordRejection{4000, std::nullopt, R"(child "activity" fails)"}},
      {R"({"evt":"ERROR"})", DiscordRejection{}},
      {R"({"evt":"ERROR","data":{"code":"E1","message":null}})", DiscordRejection{std::nullopt, "E1", std::nullopt}},
      {R"({"evt":"ERROR","data":{"code":1.5,"message":"a\u0001b"}})", DiscordRejection{std::nullopt, "1.5", "a\\x01b"}},
  };
  logging::RepeatLimiter warnings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(check_discord_reply(c.body, warnings), c.expected);
  }
}

TEST(PresenceCell, ChangesAndWakeUpsFollowTheFourOperations) {
  PresenceSender sender(std::make_shared<PresenceCell>(Presence{PresenceMode::InLauncher, 100}));
  auto& cell = *sender.cell();
  std::uint64_t seen = cell.read().second;
  // Whether the step woke the worker, and what the cell holds afterwards.
  auto step = [&](auto operation) {
    operation();
    auto [value, version] = cell.read();
    const bool woke = version != seen;
    seen = version;
    return std::pair{woke, value};
  };
  using Mode = PresenceMode;
  using Result = std::pair<bool, Presence>;
  EXPECT_EQ(step([&] { update_presence(sender, {Mode::InLauncher, 100}); }), (Result{false, {Mode::InLauncher, 100}}));
  EXPECT_EQ(step([&] { update_presence(sender, {Mode::Playing, 200}); }), (Result{true, {Mode::Playing, 200}}));
  EXPECT_EQ(step([&] { set_presence(sender, {Mode::Playing, 300}); }), (Result{true, {Mode::Playing, 300}}));
  EXPECT_EQ(step([&] { set_presence(sender, {Mode::Playing, 300}); }), (Result{false, {Mode::Playing, 300}}));
  EXPECT_EQ(step([&] { apply_presence_preference(sender, true, false); }), (Result{false, {Mode::Playing, 300}}));
  EXPECT_EQ(step([&] { set_presence(sender, {Mode::Off, 0}); }), (Result{true, {Mode::Off, 0}}));
  // Hidden: the launcher's own changes do nothing, a new start for Off wakes nobody.
  EXPECT_EQ(step([&] { update_presence(sender, {Mode::InLauncher, 400}); }), (Result{false, {Mode::Off, 0}}));
  EXPECT_EQ(step([&] { set_presence(sender, {Mode::Off, 500}); }), (Result{false, {Mode::Off, 500}}));
  EXPECT_EQ(step([&] { apply_presence_preference(sender, false, false); }), (Result{false, {Mode::Off, 500}}));
  // Switched on during a game: playing since now.
  const auto before = presence_clock_now();
  auto [woke, value] = step([&] { apply_presence_preference(sender, true, true); });
  EXPECT_TRUE(woke);
  EXPECT_EQ(value.mode, Mode::Playing);
  EXPECT_GE(value.start, before);
  EXPECT_LE(value.start, presence_clock_now());
  EXPECT_EQ(step([&] { apply_presence_preference(sender, false, true); }).second.mode, Mode::Off);
}

TEST(PresenceCell, WaitEndsOnChangeDeadlineOrClose) {
  auto cell = std::make_shared<PresenceCell>();
  const clock::FastWaitClock fast(1000);
  const auto seen = cell->read().second;
  // The deadline: 30 s of the fast clock.
  const auto start = fast.now();
  EXPECT_TRUE(cell->wait(seen, start + 30s, fast));
  EXPECT_GE(fast.now() - start, 30s);
  // A change ends a wait without deadline.
  std::thread changer([&] {
    std::this_thread::sleep_for(20ms);
    cell->set({PresenceMode::InLauncher, 1});
  });
  EXPECT_TRUE(cell->wait(seen, std::nullopt, fast));
  changer.join();
  EXPECT_NE(cell->read().second, seen);
  // The writing side gone.
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    cell->close();
  });
  EXPECT_FALSE(cell->wait(cell->read().second, std::nullopt, fast));
  closer.join();
}

}  // namespace
}  // namespace quenmar::launcher::discord
