#include "quenmar/security/signature.hpp"

#include <mutex>
#include <system_error>

namespace quenmar::security {
namespace {

struct VerifierSlot {
  std::mutex mutex;
  std::shared_ptr<SignatureVerifier> plugged;
  bool replaced = false;
};

VerifierSlot& slot() {
  static VerifierSlot instance;
  return instance;
}

std::shared_ptr<SignatureVerifier> current_verifier() {
  VerifierSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.replaced) {
    s.plugged = system_signature_verifier();
    s.replaced = true;
  }
  return s.plugged;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

#ifndef _WIN32
// No system here holds Authenticode signatures.
std::shared_ptr<SignatureVerifier> system_signature_verifier() { return nullptr; }
#endif

void set_signature_verifier(std::shared_ptr<SignatureVerifier> verifier) {
  VerifierSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.plugged = verifier ? std::move(verifier) : system_signature_verifier();
  s.replaced = true;
}

SignatureState signature_state_from_status(std::uint32_t status) {
  switch (status) {
    case 0: return SignatureState::Valid;
    case kTrustNoSignature:
    case kTrustProviderUnknown:
    case kTrustSubjectFormUnknown: return SignatureState::Unsigned;
    default: return SignatureState::Invalid;
  }
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

SignatureInfo summarize_trust_check(const TrustCheck& check) {
  SignatureInfo info;
  info.state = signature_state_from_status(check.status);
  if (info.state != SignatureState::Valid) return info;
  if (check.signer_name && !check.signer_name->empty()) info.publisher = utf16_to_utf8_lossy(*check.signer_name);
  if (check.signer_sha1 && !check.signer_sha1->empty() && check.signer_sha1->size() <= kMaxThumbprintBytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * check.signer_sha1->size());
    for (std::uint8_t byte : *check.signer_sha1) {
      hex.push_back(kHex[byte >> 4]);
      hex.push_back(kHex[byte & 0xF]);
    }
    info.thumbprint = std::move(hex);
  }
  return info;
}

SignatureInfo verify_file_signature(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  const auto verifier = current_verifier();
  if (!verifier) return {};
  return summarize_trust_check(verifier->check(path));
}

}  // namespace quenmar::security
