// A strictly bounded reader of Portable Executable headers.
//
// The bytes come from files in the game folder, so nothing about them is trusted: every field is
// read through a checked accessor that names the field in its error, and no read ever leaves the
// given span. The reader works in place and allocates only names and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/error.hpp"

namespace quenmar::security {

using PeBytes = std::span<const std::uint8_t>;

enum class PeArchitecture : std::uint8_t { X86 = 0, X64 = 1, Arm64 = 2 };

// One 40-byte section header.
struct PeSection {
  std::string name;  // up to the first NUL of the 8 name bytes, invalid UTF-8 as U+FFFD
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;

  friend bool operator==(const PeSection&, const PeSection&) = default;
};

struct PeImage {
  PeArchitecture architecture = PeArchitecture::X86;
  std::uint32_t timestamp = 0;
  std::vector<PeSection> sections;
  std::vector<std::string> imports;  // sorted ignoring ASCII case, one spelling per DLL
  std::string structural_digest;

  friend bool operator==(const PeImage&, const PeImage&) = default;
};

// The headers every reader of an image starts from. `optional_header` is a view into the bytes
// given to read_pe_headers and lives only as long as they do.
struct PeHeaders {
  std::uint16_t machine = 0;
  std::uint16_t magic = 0;  // 0x10B (PE32) or 0x20B (PE32+)
  std::uint32_t timestamp = 0;
  PeBytes optional_header;
  std::vector<PeSection> sections;
};

// One entry of the optional header's data directories.
struct PeDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// Data directory indexes the readers use.
inline constexpr std::size_t kPeImportDirectory = 1;
inline constexpr std::size_t kPeResourceDirectory = 2;

// Checked accessors. Each first refuses an offset + length that overflows ("<field> offset
// overflow"), then one that passes the end of the bytes ("<field> is outside the file").
std::expected<PeBytes, SecurityError> read_pe_field(PeBytes bytes, std::size_t offset, std::size_t length,
                                                    std::string_view field);
std::expected<std::uint16_t, SecurityError> read_pe_field_u16(PeBytes bytes, std::size_t offset,
                                                              std::string_view field);
std::expected<std::uint32_t, SecurityError> read_pe_field_u32(PeBytes bytes, std::size_t offset,
                                                              std::string_view field);

// offset + length, or "<field> offset overflow".
std::expected<std::size_t, SecurityError> add_pe_offset(std::size_t offset, std::size_t length, std::string_view field);

// The file offset of an RVA: the first section (in table order) that holds it without 32-bit
// wrap-around, or none.
std::optional<std::uint32_t> rva_to_file_offset(std::span<const PeSection> sections, std::uint32_t rva);

// Names of the DLLs the import directory at `rva` (of `size` bytes) names.
std::expected<std::vector<std::string>, SecurityError> read_pe_imports(PeBytes bytes,
                                                                       std::span<const PeSection> sections,
                                                                       std::uint32_t rva, std::uint32_t size);

// Signature, COFF header, optional header and section table. None when the bytes do not begin
// with "MZ"; an error naming the field when they do but the headers are inconsistent.
std::expected<std::optional<PeHeaders>, SecurityError> read_pe_headers(PeBytes bytes);

// Data directory `index` of the optional header, or none when the header is too short for it or
// declares fewer directories. Reading it never fails once the headers have been read; the
// expected carries the accessors' errors all the same.
std::expected<std::optional<PeDataDirectory>, SecurityError> read_pe_data_directory(const PeHeaders& headers,
                                                                                    std::size_t index);

// The facts of an image: none when it is not a PE image, else the image or an error naming the
// failing field.
std::expected<std::optional<PeImage>, SecurityError> parse_pe(PeBytes bytes);

// Digest of the facts the file classification compares images by (architecture, time stamp,
// section table, imports): lower-case hexadecimal SHA-256 of their length-prefixed encoding.
std::string pe_structural_digest(PeArchitecture architecture, std::uint32_t timestamp,
                                 std::span<const PeSection> sections, std::span<const std::string> imports);

// The bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(PeBytes bytes);

}  // namespace quenmar::security
