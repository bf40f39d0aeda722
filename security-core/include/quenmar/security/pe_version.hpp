// The fixed part of an image's version resource, read with the PE reader's checked accessors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "quenmar/security/error.hpp"
#include "quenmar/security/pe.hpp"

namespace quenmar::security {

// Version resources above this size are refused before any of their bytes is looked at.
inline constexpr std::uint32_t kMaxVersionResourceSize = 1'048'576;
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The version numbers of VS_FIXEDFILEINFO, as the resource stores them.
struct PeFixedFileInfo {
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;

  friend bool operator==(const PeFixedFileInfo&, const PeFixedFileInfo&) = default;
};

// Where the RT_VERSION resource (name VS_VERSION_INFO; language neutral when present, else the
// first language) lies: the RVA and size its data entry declares, none when the image has no
// such resource. Errors name the broken field, the same way parse_pe's do.
std::expected<std::optional<PeDataDirectory>, SecurityError> find_pe_version_resource(PeBytes bytes,
                                                                                      const PeHeaders& headers);

// VS_FIXEDFILEINFO of the image's version resource. None when the bytes are not a PE image, when
// there is no version resource, when it is empty or larger than kMaxVersionResourceSize, or when
// its root block carries no fixed part; an error when the headers or the resource are broken.
std::expected<std::optional<PeFixedFileInfo>, SecurityError> read_pe_fixed_file_info(PeBytes bytes);

}  // namespace quenmar::security
