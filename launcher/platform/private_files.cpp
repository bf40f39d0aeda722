#include "quenmar/launcher/platform/private_files.hpp"

#include <openssl/rand.h>

#include <random>

namespace quenmar::launcher::platform {

std::string random_uuid_hex() {
  unsigned char bytes[16] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system's generator as a fallback; it does not fail on these machines.
    std::random_device system;
    for (auto& b : bytes) b = static_cast<unsigned char>(system());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace quenmar::launcher::platform
