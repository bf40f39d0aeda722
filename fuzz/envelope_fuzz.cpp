// Signed envelopes as they arrive from the network or the state files: reading, the full check
// against a trusted key, and the canonical writer on whatever payload gets that far.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/envelope.hpp"

using namespace quenmar::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const TrustedKeys keys = [] {
    // The Ed25519 base point: a valid curve point, so every signature is really checked.
    Ed25519KeyBytes point{0x58};
    for (std::size_t i = 1; i < point.size(); ++i) point[i] = 0x66;
    return TrustedKeys{{"fuzz-key", *Ed25519PublicKey::from_bytes(point)}};
  }();
  auto envelope = parse_signed_envelope(bytes);
  if (envelope) {
    (void)check_envelope(keys, *envelope);
    auto encoded = encode_signed_envelope(*envelope);
    if (encoded) {
      auto again = parse_signed_envelope(*encoded);
      if (!again || *again != *envelope) std::abort();
    }
  }
  // The payload step alone: the canonical form of any value the reader accepts.
  StrictJsonOptions options;
  options.repeated_names = RepeatedNames::KeepLast;
  if (auto value = parse_strict_json(bytes, options)) {
    if (auto canonical = canonical_json(*value)) {
      auto reread = parse_strict_json(*canonical);
      if (!reread) std::abort();
      auto twice = canonical_json(*reread);
      if (!twice || *twice != *canonical) std::abort();
    }
  }
  return 0;
}
