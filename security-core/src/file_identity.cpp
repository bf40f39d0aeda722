#include "quenmar/security/file_identity.hpp"

#include "quenmar/security/file_system.hpp"

namespace quenmar::security {

namespace detail {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash(std::span<const unsigned char> data, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(data.data() + i, 8));
  std::uint64_t last = load_le(data.data() + whole, data.size() - whole) | (std::uint64_t{data.size() & 0xff} << 56);
  compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace detail

FileId file_identity_of(std::uint64_t volume, std::uint64_t index) {
  // SipHash-1-3 with the key 0 of the 24 bytes of 1, the volume and the index, each little-endian:
  // detail::siphash of those bytes, their three words taken as they are (the scan makes one for
  // every file it looks at).
  detail::SipState s{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  for (std::uint64_t word : {std::uint64_t{1}, volume, index, std::uint64_t{24} << 56}) {
    s.v3 ^= word;
    s.round();
    s.v0 ^= word;
  }
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return FileId{s.v0 ^ s.v1 ^ s.v2 ^ s.v3};
}

std::optional<FileId> file_identity(const std::filesystem::path& path) {
  auto status = file_status(path, Links::Follow);
  if (!status) return std::nullopt;
  return status->identity;
}

std::uint64_t file_time_to_unix_millis(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t file_time_to_unix_millis(std::filesystem::file_time_type time) {
  return file_time_to_unix_millis(std::chrono::file_clock::to_sys(time));
}

std::uint64_t unix_time_to_unix_millis(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
}

}  // namespace quenmar::security
