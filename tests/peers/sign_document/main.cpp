// Signs a JSON document with a test Ed25519 key and prints the signed envelope
// {"payload":...,"signature":...,"keyId":...} (payload and signature base64url without
// padding). By default the document is first written in canonical form (RFC 8785); --raw
// signs the bytes exactly as given, for documents that must fail the canonical check.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "sign_document: " << message << "\n";
  std::exit(2);
}

std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

std::string b64url(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::vector<unsigned char> unb64url(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    fail("key file holds invalid base64url");
  }
  out.resize(length);
  return out;
}

// ECMAScript's Number-to-String of a finite double.
std::string es_number(double d) {
  if (d == 0) return "0";
  if (d < 0) return "-" + es_number(-d);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  const std::string sci(buf, end);  // d.ddde[+-]xx, shortest round trip
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());
  const int n = std::stoi(sci.substr(e + 1)) + 1;
  if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string out(1, digits[0]);
  if (k > 1) out += "." + digits.substr(1);
  out += n - 1 >= 0 ? "e+" : "e-";
  out += std::to_string(std::abs(n - 1));
  return out;
}

std::string es_string(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string canonical(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer: return es_number(static_cast<double>(v.get<std::int64_t>()));
    case json::value_t::number_unsigned: return es_number(static_cast<double>(v.get<std::uint64_t>()));
    case json::value_t::number_float: return es_number(v.get<double>());
    case json::value_t::string: return es_string(v.get<std::string>());
    case json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canonical(v[i]);
      return out + "]";
    }
    case json::value_t::object: {
      std::vector<std::pair<std::u16string, std::string>> members;
      for (const auto& [name, value] : v.items())
        members.emplace_back(utf16(name), es_string(name) + ":" + canonical(value));
      std::sort(members.begin(), members.end());
      std::string out = "{";
      for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i].second;
      return out + "}";
    }
    default: fail("the document holds a value that JSON cannot carry");
  }
}

void usage() {
  std::cerr << "usage: sign_document --key NAME|FILE [--key-id ID] [--raw] [DOCUMENT|-]\n"
               "  NAME is one of manifest, package, update, untrusted (tests/peers/keys/NAME.json)\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_arg, key_id_override, document_path = "-";
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--key" && i + 1 < argc)
      key_arg = argv[++i];
    else if (arg == "--key-id" && i + 1 < argc)
      key_id_override = argv[++i];
    else if (arg == "--raw")
      raw = true;
    else if (!arg.starts_with("--"))
      document_path = arg;
    else
      usage();
  }
  if (key_arg.empty()) usage();
  if (sodium_init() < 0) fail("libsodium cannot start");

  fs::path key_path = key_arg;
  if (key_arg.find('/') == std::string::npos && !key_arg.ends_with(".json")) {
    key_path = fs::path(QUENMAR_PEER_KEYS_DIR) / (key_arg + ".json");
  }
  std::ifstream key_in(key_path);
  if (!key_in) fail("cannot read " + key_path.string());
  const json key = json::parse(read_all(key_in));
  const auto seed = unb64url(key.at("seed").get<std::string>());
  if (seed.size() != crypto_sign_SEEDBYTES) fail("the key's seed is not 32 bytes");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());

  std::string text;
  if (document_path == "-") {
    text = read_all(std::cin);
  } else {
    std::ifstream in(document_path, std::ios::binary);
    if (!in) fail("cannot read " + document_path);
    text = read_all(in);
  }
  std::string payload = text;
  if (!raw) {
    json document;
    try {
      document = json::parse(text);
    } catch (const std::exception& e) {
      fail(std::string("the document is not JSON: ") + e.what());
    }
    payload = canonical(document);
  }

  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk);
  sodium_memzero(sk, sizeof sk);

  json envelope = json::object();
  const std::string key_id = key_id_override.empty() ? key.at("keyId").get<std::string>() : key_id_override;
  std::cout << "{\"payload\":"
            << json(b64url(reinterpret_cast<const unsigned char*>(payload.data()), payload.size())).dump()
            << ",\"signature\":" << json(b64url(signature, sizeof signature)).dump()
            << ",\"keyId\":" << json(key_id).dump() << "}\n";
  return 0;
}
