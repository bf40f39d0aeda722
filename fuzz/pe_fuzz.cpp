// The PE header, import and version-resource readers on arbitrary file bytes.
#include <cstdint>
#include <span>

#include "quenmar/security/pe.hpp"
#include "quenmar/security/pe_version.hpp"

using namespace quenmar::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PeBytes bytes(data, size);
  (void)parse_pe(bytes);
  if (auto headers = read_pe_headers(bytes); headers && *headers) {
    for (std::size_t index = 0; index < 16; ++index) (void)read_pe_data_directory(**headers, index);
  }
  (void)read_pe_fixed_file_info(bytes);
  (void)decode_utf8_lossy(bytes);
  return 0;
}
