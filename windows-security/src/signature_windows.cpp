// The system's Authenticode check. Built on Windows only; other systems have no verifier.
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "quenmar/security/failure_report.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::security {
namespace {

// Windows 8 added pSignatureSettings at the end of WINTRUST_DATA and some headers still lack it.
// The call always gets the full structure, with the newer field null.
template <class Data, bool = requires(Data d) { d.pSignatureSettings; }
> struct FullTrustData { Data data{}; };
template <class Data>
struct FullTrustData<Data, false> {
  Data data{};
  void* signature_settings = nullptr;
};

static_assert(sizeof(WINTRUST_FILE_INFO) == (sizeof(void*) == 8 ? 32 : 16));
static_assert(sizeof(FullTrustData<WINTRUST_DATA>) == (sizeof(void*) == 8 ? 88 : 52));

// Publisher and thumbprint of the first signer's certificate. Any missing piece leaves the rest
// absent; none of it changes the verdict.
void read_signer(HANDLE state, TrustCheck& result) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  if (!provider) return;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer) return;
  CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
  if (!certificate || !certificate->pCert) return;
  PCCERT_CONTEXT context = certificate->pCert;

  const DWORD length = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (length > 1) {
    std::vector<wchar_t> name(length);
    const DWORD written = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    if (written > 1) {
      const DWORD units = std::min(written, length) - 1;
      result.signer_name = std::u16string(name.begin(), name.begin() + units);
    }
  }

  DWORD size = 0;
  if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, nullptr, &size) && size >= 1 &&
      size <= kMaxThumbprintBytes) {
    std::vector<std::uint8_t> hash(size);
    DWORD returned = size;
    if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash.data(), &returned)) {
      hash.resize(std::min(returned, size));
      result.signer_sha1 = std::move(hash);
    }
  }
}

class WinTrustVerifier final : public SignatureVerifier {
 public:
  TrustCheck check(const std::filesystem::path& file) noexcept override {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    // The native form is UTF-16 here, and c_str() carries the terminating NUL.
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = nullptr;
    file_info.pgKnownSubject = nullptr;

    FullTrustData<WINTRUST_DATA> full;
    WINTRUST_DATA& data = full.data;
    data.cbStruct = sizeof(full);
    data.pPolicyCallbackData = nullptr;
    data.pSIPClientData = nullptr;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    data.pwszURLReference = nullptr;
    // No network: only URLs already in the cache.
    data.dwProvFlags = WTD_SAFER_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUIContext = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    TrustCheck result;
    result.status = static_cast<std::uint32_t>(status);
    if (status == 0) {
      try {
        read_signer(data.hWVTStateData, result);
      } catch (...) {
        // Out of memory while copying the signer's details: the verdict stands without them.
        report_current_exception("signature details");
        result.signer_name.reset();
        result.signer_sha1.reset();
      }
    }
    // Always release the verification's state, whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return result;
  }
};

}  // namespace

std::shared_ptr<SignatureVerifier> system_signature_verifier() {
  static const auto verifier = std::make_shared<WinTrustVerifier>();
  return verifier;
}

}  // namespace quenmar::security

#endif  // _WIN32
