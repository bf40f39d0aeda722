// The scan cache file: whatever it reads, it writes back to a text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quenmar/security/scan_cache.hpp"

using namespace quenmar::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto cache = ScanCache::parse(bytes);
  if (!cache) {
    if (cache.error().kind() != SecurityError::Kind::InvalidData) std::abort();
    return 0;
  }
  auto again = ScanCache::parse(cache->to_json());
  if (!again || *again != *cache) std::abort();
  return 0;
}
