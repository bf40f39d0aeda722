// Stand-in game server: answers SA-MP query datagrams on 127.0.0.1 from a JSON script and logs
// every datagram it receives. See README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The signal handler sets this and the receive loop in main reads it before each datagram, which
// makes it the normal way out of that loop.
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

// Writes the high half of each byte first, in lower case: 0x1F becomes "1f".
std::string to_hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Takes two digits per byte. Odd length throws here, and a pair that starts with no hex digit
// throws in stoul; main catches both and ends with code 2.
Bytes from_hex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error("hex text of odd length");
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Low byte first, and bits above the sixteenth are dropped: 500 is 0x01F4 and goes out as F4 01.
void put_u16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

// The length counts bytes, not characters: "Español" in UTF-8 counts 8.
void put_text32(Bytes& out, const std::string& text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// The reply a real server would give, echoing the request it got.
Bytes normal_reply(const Json& step, const Bytes& request, char opcode) {
  // Copies the request's first eleven bytes, the last of them the opcode. The request must be at
  // least that long, which main checks before it builds a step.
  Bytes out(request.begin(), request.begin() + 11);
  if (opcode == 'i') {
    const std::string host = step.value("hostname", "Quenmar Roleplay");
    out.push_back(0);  // no password
    put_u16(out, step.value("players", 42u));
    put_u16(out, step.value("maxPlayers", 500u));
    // A script can state a length that differs from the host name's real one; the bytes that
    // follow stay the same.
    put_u32(out, step.value("hostnameLength", static_cast<std::uint32_t>(host.size())));
    out.insert(out.end(), host.begin(), host.end());
    put_text32(out, step.value("gamemode", "Quenmar RP"));
    put_text32(out, step.value("language", "Español"));
  } else {
    // Every opcode but 'i' gets this rules reply. A rule is an array of parts, normally a name and
    // a value, written one after the other.
    Json rules =
        step.value("rules", Json::array({Json::array({"version", "0.3.7-R2"}), Json::array({"weather", "10"})}));
    put_u16(out, step.value("ruleCount", static_cast<std::uint32_t>(rules.size())));
    for (const auto& rule : rules) {
      for (const auto& part : rule) {
        Bytes text;
        // A part given as {"hex": "..."} can hold bytes that are not valid UTF-8, which a JSON
        // string cannot carry.
        if (part.is_object()) {
          text = from_hex(part.at("hex").get<std::string>());
        } else {
          const std::string& plain = part.get_ref<const std::string&>();
          text.assign(plain.begin(), plain.end());
        }
        // Rule texts have a length of one byte, unlike the four bytes put_text32 writes.
        out.push_back(static_cast<std::uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
      }
    }
  }
  return out;
}

struct Step {
  std::optional<Bytes> reply;  // nothing: stay silent
  std::chrono::milliseconds delay{0};
};

// Turns one script entry into what main sends and when. Anything wrong in the entry surfaces as an
// exception.
Step build_step(const Json& step, const Bytes& request) {
  const char opcode = static_cast<char>(request[10]);
  const std::string kind = step.value("reply", "normal");
  Step out;
  // An explicit delayMs works with every kind; "slow" differs from "normal" only in its default of
  // 2500.
  out.delay = std::chrono::milliseconds(step.value("delayMs", kind == "slow" ? 2500 : 0));
  if (kind == "silent") return out;
  Bytes reply = normal_reply(step, request, opcode);
  if (kind == "normal" || kind == "slow") {
    // as built
  } else if (kind == "wrong_header") {
    // Offset 10 is the opcode, which is swapped for the other known one. At other offsets the XOR
    // flips all bits, so the byte is sure to differ. An offset past the reply's end throws.
    const std::size_t at = step.value("headerOffset", 10u);
    reply.at(at) = at == 10 ? static_cast<std::uint8_t>(opcode == 'i' ? 'r' : 'i')
                            : static_cast<std::uint8_t>(reply.at(at) ^ 0xFF);
  } else if (kind == "truncated") {
    // By default the reply ends one byte short of its last checked field: the host name of
    // an information reply, the last rule of a rules reply.
    const std::size_t host = step.value("hostname", std::string("Quenmar Roleplay")).size();
    // The 20 is the 11 echoed bytes, 1 for the password flag, 2 + 2 for the player counts and 4
    // for the host name's length. The default name has 16 bytes, so the whole is 36 and 35 are
    // sent.
    const std::size_t whole = opcode == 'i' ? 20 + host : reply.size();
    reply.resize(step.value("length", whole - 1));
  } else if (kind == "body") {
    // Keeps only the echoed header; without bodyHex the reply is those eleven bytes alone.
    reply.resize(11);
    Bytes body = from_hex(step.value("bodyHex", ""));
    reply.insert(reply.end(), body.begin(), body.end());
  } else {
    throw std::runtime_error("unknown reply kind: " + kind);
  }
  out.reply = std::move(reply);
  return out;
}

struct Options {
  std::string script;
  std::string log;
  std::string port_file;
  // Zero lets the system choose a free port.
  int port = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop does not read it again as an option.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value of " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--script")
      options.script = next();
    else if (arg == "--log")
      options.log = next();
    else if (arg == "--port-file")
      options.port_file = next();
    else if (arg == "--port")
      options.port = std::stoi(next());
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }

  // Without a script the object stays empty: datagrams are logged and none is answered.
  Json script = Json::object();
  if (!options.script.empty()) {
    std::ifstream in(options.script);
    // With exceptions off, bad JSON or an unreadable file gives a discarded value, caught just
    // below.
    script = Json::parse(in, nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      std::cerr << "the script is not a JSON object\n";
      return 2;
    }
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    return 2;
  }
  // Reads back the port really bound, needed when 0 was asked for.
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));

  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // Receiving gives up after 100 ms, so the loop looks at g_stop even when no datagram comes.
  timeval tick{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);

  std::ofstream log;
  if (!options.log.empty()) log.open(options.log, std::ios::trunc);
  std::mutex send_mutex;
  if (!options.port_file.empty()) {
    // The address is written and closed under another name, then renamed, so a reader waiting for
    // the port file never finds it half written. The socket is already bound by then.
    const std::string temporary = options.port_file + ".tmp";
    std::ofstream(temporary) << address << "\n";
    std::filesystem::rename(temporary, options.port_file);
  }
  std::cout << address << std::endl;

  const auto started = Clock::now();
  // How many requests of each opcode the script has handled so far.
  std::map<char, std::size_t> seen;
  std::vector<std::thread> delayed;
  while (!g_stop.load()) {
    // Larger than the biggest UDP payload, so no datagram is cut.
    Bytes buffer(65'536);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // A timeout or an interrupting signal lands here and leads back to the g_stop check.
    if (n < 0) continue;
    buffer.resize(static_cast<std::size_t>(n));
    const char opcode = buffer.size() >= 11 ? static_cast<char>(buffer[10]) : '?';
    // Logged before the script is consulted, so short and unanswered datagrams appear too.
    if (log.is_open()) {
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      log << Json{{"atMs", at},
                  {"opcode", std::string(1, opcode)},
                  {"size", buffer.size()},
                  {"hex", to_hex(buffer)},
                  {"fromPort", ntohs(from.sin_port)}}
                 .dump()
          << std::endl;
    }
    const std::string key(1, opcode);
    if (buffer.size() < 11 || !script.contains(key)) continue;
    const Json& steps = script[key];
    if (!steps.is_array() || steps.empty()) continue;
    // Once the steps run out the last one repeats: with two steps, three requests use 0, 1 and 1.
    const std::size_t index = std::min(seen[opcode]++, steps.size() - 1);
    Step step;
    try {
      step = build_step(steps[index], buffer);
    } catch (const std::exception& error) {
      std::cerr << "script error: " << error.what() << "\n";
      return 2;
    }
    if (!step.reply) continue;
    // The sender's address is copied because a delayed thread outlives this pass of the loop; the
    // mutex is shared by reference and lives as long as main.
    auto send = [fd, from, &send_mutex](const Bytes& reply) {
      std::lock_guard lock(send_mutex);
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    };
    if (step.delay.count() == 0) {
      send(*step.reply);
    } else {
      // Late answers go from a thread of their own so that other datagrams are still read.
      delayed.emplace_back([send, reply = *step.reply, delay = step.delay] {
        std::this_thread::sleep_for(delay);
        send(reply);
      });
    }
  }
  // Late answers still waiting are dropped with the process.
  log.close();
  // Skips destructors: destroying the vector with threads not joined would call std::terminate.
  // Streams are not flushed either, hence the close before it.
  std::_Exit(0);
}
