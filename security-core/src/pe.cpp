#include "quenmar/security/pe.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace quenmar::security {
namespace {

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kMaxImportNameScan = 512;

SecurityError field_error(std::string_view field, std::string_view what) {
  std::string text(field);
  text += what;
  return SecurityError::invalid_data(std::move(text));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<PeSection, SecurityError> read_section(PeBytes bytes, std::size_t at) {
  PeSection section;
  auto name = read_pe_field(bytes, at, 8, "section name");
  if (!name) return std::unexpected(name.error());
  const auto nul = std::find(name->begin(), name->end(), std::uint8_t{0});
  section.name = decode_utf8_lossy(name->first(static_cast<std::size_t>(nul - name->begin())));

  struct Field {
    std::size_t offset;
    const char* name;
    std::uint32_t PeSection::*member;
  };
  static constexpr std::array<Field, 5> fields{{
      {8, "section virtual size", &PeSection::virtual_size},
      {12, "section virtual address", &PeSection::virtual_address},
      {16, "section raw size", &PeSection::raw_size},
      {20, "section raw offset", &PeSection::raw_offset},
      {36, "section characteristics", &PeSection::characteristics},
  }};
  for (const auto& f : fields) {
    auto value = read_pe_field_u32(bytes, at + f.offset, f.name);
    if (!value) return std::unexpected(value.error());
    section.*f.member = *value;
  }
  return section;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

}  // namespace

std::expected<PeBytes, SecurityError> read_pe_field(PeBytes bytes, std::size_t offset, std::size_t length,
                                                    std::string_view field) {
  auto end = add_pe_offset(offset, length, field);
  if (!end) return std::unexpected(end.error());
  if (*end > bytes.size()) return std::unexpected(field_error(field, " is outside the file"));
  return bytes.subspan(offset, length);
}

std::expected<std::uint16_t, SecurityError> read_pe_field_u16(PeBytes bytes, std::size_t offset,
                                                              std::string_view field) {
  auto raw = read_pe_field(bytes, offset, 2, field);
  if (!raw) return std::unexpected(raw.error());
  return static_cast<std::uint16_t>((*raw)[0] | ((*raw)[1] << 8));
}

std::expected<std::uint32_t, SecurityError> read_pe_field_u32(PeBytes bytes, std::size_t offset,
                                                              std::string_view field) {
  auto raw = read_pe_field(bytes, offset, 4, field);
  if (!raw) return std::unexpected(raw.error());
  return static_cast<std::uint32_t>((*raw)[0]) | (static_cast<std::uint32_t>((*raw)[1]) << 8) |
         (static_cast<std::uint32_t>((*raw)[2]) << 16) | (static_cast<std::uint32_t>((*raw)[3]) << 24);
}

std::expected<std::size_t, SecurityError> add_pe_offset(std::size_t offset, std::size_t length,
                                                        std::string_view field) {
  if (length > std::numeric_limits<std::size_t>::max() - offset) {
    return std::unexpected(field_error(field, " offset overflow"));
  }
  return offset + length;
}

std::optional<std::uint32_t> rva_to_file_offset(std::span<const PeSection> sections, std::uint32_t rva) {
  for (const auto& s : sections) {
    const std::uint32_t span = std::max(s.virtual_size, s.raw_size);
    const std::uint64_t end = std::uint64_t{s.virtual_address} + span;
    if (end > std::numeric_limits<std::uint32_t>::max()) continue;
    if (rva < s.virtual_address || rva >= end) continue;
    const std::uint64_t offset = std::uint64_t{rva - s.virtual_address} + s.raw_offset;
    if (offset > std::numeric_limits<std::uint32_t>::max()) continue;
    return static_cast<std::uint32_t>(offset);
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, SecurityError> read_pe_imports(PeBytes bytes,
                                                                       std::span<const PeSection> sections,
                                                                       std::uint32_t rva, std::uint32_t size) {
  std::vector<std::string> names;
  if (rva == 0 || size == 0) return names;
  const auto start = rva_to_file_offset(sections, rva);
  if (!start) return std::unexpected(SecurityError::invalid_data("import directory RVA is outside sections"));
  const std::size_t end = std::min<std::size_t>(bytes.size(), std::size_t{*start} + size);

  // A crafted table can repeat one name in every descriptor; keeping only the first spelling of
  // each DLL as we go gives the same list as sorting everything and dropping repeats, without
  // holding a copy per descriptor.
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> keyed;  // (lower-cased, as written)
  for (std::size_t at = *start; at + kImportDescriptorSize <= end; at += kImportDescriptorSize) {
    auto descriptor = read_pe_field(bytes, at, kImportDescriptorSize, "import descriptor");
    if (!descriptor) return std::unexpected(descriptor.error());
    if (std::all_of(descriptor->begin(), descriptor->end(), [](std::uint8_t b) { return b == 0; })) break;

    auto name_rva = read_pe_field_u32(*descriptor, 12, "import descriptor");
    if (!name_rva) return std::unexpected(name_rva.error());
    const auto name_offset = rva_to_file_offset(sections, *name_rva);
    if (!name_offset) continue;
    // A name may begin at the very end; it then has no NUL and is not terminated.
    if (*name_offset > bytes.size()) {
      return std::unexpected(field_error("import library name", " is outside the file"));
    }
    const auto window = bytes.subspan(*name_offset, std::min(kMaxImportNameScan, bytes.size() - *name_offset));
    const auto nul = std::find(window.begin(), window.end(), std::uint8_t{0});
    if (nul == window.end()) return std::unexpected(field_error("import library name", " is not terminated"));
    std::string name = decode_utf8_lossy(window.first(static_cast<std::size_t>(nul - window.begin())));
    std::string key = ascii_lower(name);
    if (seen.insert(key).second) keyed.emplace_back(std::move(key), std::move(name));
  }

  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.reserve(keyed.size());
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
  return names;
}

std::expected<std::optional<PeHeaders>, SecurityError> read_pe_headers(PeBytes bytes) {
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return std::optional<PeHeaders>{};
  if (bytes.size() < 64) return std::unexpected(field_error("DOS PE offset", " is outside the file"));

  auto e = read_pe_field_u32(bytes, 0x3C, "DOS PE offset");
  if (!e) return std::unexpected(e.error());
  auto signature = read_pe_field(bytes, *e, 4, "PE signature");
  if (!signature) return std::unexpected(signature.error());
  static constexpr std::array<std::uint8_t, 4> kSignature{'P', 'E', 0, 0};
  if (!std::equal(signature->begin(), signature->end(), kSignature.begin())) {
    return std::unexpected(SecurityError::invalid_data("invalid PE signature"));
  }

  PeHeaders headers;
  // e fits in 32 bits, so none of these sums can wrap a 64-bit size_t.
  auto machine = read_pe_field_u16(bytes, std::size_t{*e} + 4, "machine");
  if (!machine) return std::unexpected(machine.error());
  auto section_count = read_pe_field_u16(bytes, std::size_t{*e} + 6, "section count");
  if (!section_count) return std::unexpected(section_count.error());
  auto timestamp = read_pe_field_u32(bytes, std::size_t{*e} + 8, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto optional_size = read_pe_field_u16(bytes, std::size_t{*e} + 20, "optional header size");
  if (!optional_size) return std::unexpected(optional_size.error());
  headers.machine = *machine;
  headers.timestamp = *timestamp;

  auto o = add_pe_offset(std::size_t{*e} + 4, 20, "optional header");
  if (!o) return std::unexpected(o.error());
  auto optional_header = read_pe_field(bytes, *o, *optional_size, "optional header");
  if (!optional_header) return std::unexpected(optional_header.error());
  headers.optional_header = *optional_header;

  auto magic = read_pe_field_u16(headers.optional_header, 0, "optional header magic");
  if (!magic) return std::unexpected(magic.error());
  if (*magic != kMagicPe32 && *magic != kMagicPe32Plus) {
    return std::unexpected(SecurityError::invalid_data("unsupported PE optional header"));
  }
  headers.magic = *magic;

  auto table_offset = add_pe_offset(*o, *optional_size, "section table");
  if (!table_offset) return std::unexpected(table_offset.error());
  auto table = read_pe_field(bytes, *table_offset, std::size_t{*section_count} * kSectionHeaderSize, "section table");
  if (!table) return std::unexpected(table.error());
  headers.sections.reserve(*section_count);
  for (std::size_t i = 0; i < *section_count; ++i) {
    auto section = read_section(*table, i * kSectionHeaderSize);
    if (!section) return std::unexpected(section.error());
    headers.sections.push_back(std::move(*section));
  }
  return headers;
}

std::expected<std::optional<PeDataDirectory>, SecurityError> read_pe_data_directory(const PeHeaders& headers,
                                                                                    std::size_t index) {
  const bool plus = headers.magic == kMagicPe32Plus;
  const std::size_t count_offset = plus ? 108 : 92;
  const std::size_t directories = count_offset + 4;
  const PeBytes header = headers.optional_header;
  if (header.size() < count_offset + 4) return std::optional<PeDataDirectory>{};
  auto count = read_pe_field_u32(header, count_offset, "data directory count");
  if (!count) return std::unexpected(count.error());
  const std::size_t entry = directories + 8 * index;
  if (*count <= index || header.size() < entry + 8) return std::optional<PeDataDirectory>{};

  const bool import = index == kPeImportDirectory;
  const bool resource = index == kPeResourceDirectory;
  auto rva = read_pe_field_u32(header, entry, import ? "import RVA" : resource ? "resource RVA" : "data directory RVA");
  if (!rva) return std::unexpected(rva.error());
  auto size = read_pe_field_u32(header, entry + 4,
                                import     ? "import size"
                                : resource ? "resource size"
                                           : "data directory size");
  if (!size) return std::unexpected(size.error());
  return PeDataDirectory{*rva, *size};
}

std::expected<std::optional<PeImage>, SecurityError> parse_pe(PeBytes bytes) {
  auto headers = read_pe_headers(bytes);
  if (!headers) return std::unexpected(headers.error());
  if (!*headers) return std::optional<PeImage>{};
  const PeHeaders& h = **headers;

  PeImage image;
  switch (h.machine) {
    case 0xAA64: image.architecture = PeArchitecture::Arm64; break;
    case 0x8664: image.architecture = PeArchitecture::X64; break;
    case 0x014C: image.architecture = PeArchitecture::X86; break;
    default: image.architecture = h.magic == kMagicPe32Plus ? PeArchitecture::X64 : PeArchitecture::X86; break;
  }
  image.timestamp = h.timestamp;

  auto imports = read_pe_data_directory(h, kPeImportDirectory);
  if (!imports) return std::unexpected(imports.error());
  if (*imports) {
    auto names = read_pe_imports(bytes, h.sections, (*imports)->rva, (*imports)->size);
    if (!names) return std::unexpected(names.error());
    image.imports = std::move(*names);
  }
  image.sections = std::move((*headers)->sections);
  image.structural_digest = pe_structural_digest(image.architecture, image.timestamp, image.sections, image.imports);
  return image;
}

std::string pe_structural_digest(PeArchitecture architecture, std::uint32_t timestamp,
                                 std::span<const PeSection> sections, std::span<const std::string> imports) {
  std::string encoded = "pe-structure/1";
  encoded.push_back(static_cast<char>(architecture));
  put_u32(encoded, timestamp);
  put_u32(encoded, static_cast<std::uint32_t>(sections.size()));
  for (const auto& s : sections) {
    put_text(encoded, s.name);
    for (std::uint32_t v : {s.virtual_size, s.virtual_address, s.raw_size, s.raw_offset, s.characteristics}) {
      put_u32(encoded, v);
    }
  }
  put_u32(encoded, static_cast<std::uint32_t>(imports.size()));
  for (const auto& name : imports) put_text(encoded, name);

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(encoded.data(), encoded.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string decode_utf8_lossy(PeBytes bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one (Unicode table 3-7).
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken <= need && i + taken < bytes.size()) {
      const std::uint8_t b = bytes[i + taken];
      const std::uint8_t lo = taken == 1 ? low : 0x80;
      const std::uint8_t hi = taken == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++taken;
    }
    if (taken == need + 1) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), taken);
    } else {
      out.append(kReplacement);  // the maximal subpart so far is one replacement
    }
    i += taken;
  }
  return out;
}

}  // namespace quenmar::security
