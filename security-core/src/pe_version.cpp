/*
 * Finds the version resource of a PE image and reads the file and product version numbers from its
 * fixed info. read_pe_fixed_file_info parses the headers, find_pe_version_resource walks the
 * resource tree down to a data entry, and the version block found there is then decoded.
 * pick_entry handles one level of that tree, and resource_offset turns tree-relative positions
 * into file offsets. Two outcomes are kept apart throughout: an empty optional means the image has
 * no usable version info, an error means a read or an address lookup failed.
 */
#include "quenmar/security/pe_version.hpp"

#include <limits>

namespace quenmar::security {
namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfo = 1;
constexpr std::uint32_t kLanguageNeutral = 0;
// The same bit has two meanings: in an entry's name it marks a string name, in its target a
// subdirectory.
constexpr std::uint32_t kHighBit = 0x8000'0000u;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kFixedFileInfoSize = 52;

struct ResourceEntry {
  std::uint32_t name = 0;
  std::uint32_t target = 0;  // high bit set: a subdirectory; else a data entry
};

// The resource tree's offsets count from the start of the resource directory, in RVA terms.
std::expected<std::size_t, SecurityError> resource_offset(std::span<const PeSection> sections, std::uint32_t root,
                                                          std::uint32_t relative, std::string_view field) {
  // Added in 64 bits so the sum cannot wrap: a root of 0xFFFFF000 plus 0x2000 gives 0x100001000,
  // which is refused below, where 32 bits would give 0x1000 and point at unrelated data.
  const std::uint64_t rva = std::uint64_t{root} + relative;
  if (rva > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(SecurityError::invalid_data(std::string(field) + " offset overflow"));
  }
  auto offset = rva_to_file_offset(sections, static_cast<std::uint32_t>(rva));
  if (!offset) return std::unexpected(SecurityError::invalid_data(std::string(field) + " RVA is outside sections"));
  return *offset;
}

// The entries of one resource directory: the one whose name is `id`, or (when `id` is empty) the
// language-neutral one, falling back to the first entry.
std::expected<std::optional<ResourceEntry>, SecurityError> pick_entry(PeBytes bytes, const PeHeaders& headers,
                                                                      std::uint32_t root, std::uint32_t relative,
                                                                      std::optional<std::uint32_t> id) {
  auto at = resource_offset(headers.sections, root, relative, "resource directory");
  if (!at) return std::unexpected(at.error());
  auto header = read_pe_field(bytes, *at, kDirectoryHeaderSize, "resource directory");
  if (!header) return std::unexpected(header.error());
  auto named = read_pe_field_u16(*header, 12, "resource directory");
  auto ids = read_pe_field_u16(*header, 14, "resource directory");
  if (!named || !ids) return std::unexpected(!named ? named.error() : ids.error());
  // Both counts are 16-bit, so the sum is at most 131070 and the table at most 1048560 bytes:
  // neither calculation can overflow. The loop below covers named and numbered entries alike.
  const std::size_t count = std::size_t{*named} + *ids;
  auto entries = read_pe_field(bytes, *at + kDirectoryHeaderSize, count * kDirectoryEntrySize, "resource entry");
  if (!entries) return std::unexpected(entries.error());

  std::optional<ResourceEntry> first;
  for (std::size_t i = 0; i < count; ++i) {
    auto name = read_pe_field_u32(*entries, i * kDirectoryEntrySize, "resource entry");
    auto target = read_pe_field_u32(*entries, i * kDirectoryEntrySize + 4, "resource entry");
    if (!name || !target) return std::unexpected(!name ? name.error() : target.error());
    const ResourceEntry entry{*name, *target};
    // Kept whatever its name is, even a string name, but used only when the caller gave no id.
    if (!first) first = entry;
    const std::uint32_t wanted = id.value_or(kLanguageNeutral);
    // Named entries carry an offset to a string with the high bit set; ids never do.
    if ((entry.name & kHighBit) == 0 && entry.name == wanted) return entry;
  }
  // Still empty when the directory has no entries, so callers must test the optional before they
  // use the target.
  if (!id) return first;
  return std::optional<ResourceEntry>{};
}

}  // namespace

std::expected<std::optional<PeDataDirectory>, SecurityError> find_pe_version_resource(PeBytes bytes,
                                                                                      const PeHeaders& headers) {
  auto directory = read_pe_data_directory(headers, kPeResourceDirectory);
  if (!directory) return std::unexpected(directory.error());
  // An image without resources is a normal case, so it gives an empty result, not an error.
  if (!*directory || (*directory)->rva == 0 || (*directory)->size == 0) return std::optional<PeDataDirectory>{};
  const std::uint32_t root = (*directory)->rva;

  // Three levels: type, name, language. Each must lead to the next kind of node.
  auto type = pick_entry(bytes, headers, root, 0, kRtVersion);
  if (!type) return std::unexpected(type.error());
  if (!*type || ((*type)->target & kHighBit) == 0) return std::optional<PeDataDirectory>{};
  // Without its high bit the target is an offset from the root, not from the directory just read:
  // 0x80000018 means root + 0x18.
  auto name = pick_entry(bytes, headers, root, (*type)->target & ~kHighBit, kVsVersionInfo);
  if (!name) return std::unexpected(name.error());
  if (!*name || ((*name)->target & kHighBit) == 0) return std::optional<PeDataDirectory>{};
  auto language = pick_entry(bytes, headers, root, (*name)->target & ~kHighBit, std::nullopt);
  if (!language) return std::unexpected(language.error());
  // The test is reversed at this last level: the language entry must lead to a data entry, so
  // another subdirectory ends the search.
  if (!*language || ((*language)->target & kHighBit) != 0) return std::optional<PeDataDirectory>{};

  auto at = resource_offset(headers.sections, root, (*language)->target, "resource data entry");
  if (!at) return std::unexpected(at.error());
  auto rva = read_pe_field_u32(bytes, *at, "resource data entry");
  auto size = read_pe_field_u32(bytes, *at + 4, "resource data entry");
  if (!rva || !size) return std::unexpected(!rva ? rva.error() : size.error());
  // This RVA is relative to the image, unlike the offsets inside the tree, so the root is not
  // added to it.
  return PeDataDirectory{*rva, *size};
}

std::expected<std::optional<PeFixedFileInfo>, SecurityError> read_pe_fixed_file_info(PeBytes bytes) {
  auto headers = read_pe_headers(bytes);
  if (!headers) return std::unexpected(headers.error());
  if (!*headers) return std::optional<PeFixedFileInfo>{};
  auto location = find_pe_version_resource(bytes, **headers);
  if (!location) return std::unexpected(location.error());
  if (!*location) return std::optional<PeFixedFileInfo>{};
  // The declared size decides before anything of the resource is touched.
  const std::uint32_t size = (*location)->size;
  if (size == 0 || size > kMaxVersionResourceSize) return std::optional<PeFixedFileInfo>{};

  const auto offset = rva_to_file_offset((*headers)->sections, (*location)->rva);
  if (!offset) return std::unexpected(SecurityError::invalid_data("version resource RVA is outside sections"));
  auto resource = read_pe_field(bytes, *offset, size, "version resource");
  if (!resource) return std::unexpected(resource.error());

  // Root block: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16 with its NUL,
  // padding to a 32-bit boundary, then the value (VS_FIXEDFILEINFO).
  auto block_length = read_pe_field_u16(*resource, 0, "version block length");
  if (!block_length) return std::unexpected(block_length.error());
  auto value_length = read_pe_field_u16(*resource, 2, "version value length");
  if (!value_length) return std::unexpected(value_length.error());
  // The block may claim more bytes than the resource has, and first() must not be asked for more
  // than exist. A claim of 0x400 in a resource of 0x300 is cut to 0x300; a smaller claim limits
  // the reads below.
  const PeBytes block = resource->first(std::min<std::size_t>(*block_length, resource->size()));

  // The key starts after the three 16-bit fields. The scan moves by whole UTF-16 units and ends at
  // the NUL, or with an error once a read fails at the end of the block.
  std::size_t key_end = 6;
  for (;; key_end += 2) {
    auto unit = read_pe_field_u16(block, key_end, "version key");
    if (!unit) return std::unexpected(unit.error());
    if (*unit == 0) break;
  }
  // Skips the NUL and rounds up to a multiple of 4, counted from the block start. The 15 units of
  // "VS_VERSION_INFO" put the NUL at 36, so (36 + 2 + 3) & ~3 gives 40.
  const std::size_t value_offset = (key_end + 2 + 3) & ~std::size_t{3};
  if (*value_length < kFixedFileInfoSize) return std::optional<PeFixedFileInfo>{};
  auto value = read_pe_field(block, value_offset, *value_length, "version fixed info");
  if (!value) return std::unexpected(value.error());

  auto signature = read_pe_field_u32(*value, 0, "version fixed info");
  if (!signature) return std::unexpected(signature.error());
  if (*signature != kFixedFileInfoSignature) return std::optional<PeFixedFileInfo>{};
  PeFixedFileInfo info;
  // Offsets count from the start of the value, whose first four bytes are the signature. One
  // failed read discards the whole result, so a partly filled info is never returned.
  for (auto [offset_in_value, member] :
       {std::pair{8, &PeFixedFileInfo::file_version_ms}, std::pair{12, &PeFixedFileInfo::file_version_ls},
        std::pair{16, &PeFixedFileInfo::product_version_ms}, std::pair{20, &PeFixedFileInfo::product_version_ls}}) {
    auto number = read_pe_field_u32(*value, static_cast<std::size_t>(offset_in_value), "version fixed info");
    if (!number) return std::unexpected(number.error());
    info.*member = *number;
  }
  return info;
}

}  // namespace quenmar::security
