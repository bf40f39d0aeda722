#include "quenmar/security/pe.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fixtures/pe/pe_builder.hpp"
#include "fixtures/pe/real_pe_files.hpp"
#include "quenmar/security/pe_version.hpp"

namespace quenmar::security {
namespace {

namespace fx = quenmar::testing::pe;
using fx::Bytes;

PeBytes view(const Bytes& b) { return {b.data(), b.size()}; }

// Holds bytes so that they end exactly where an inaccessible page begins: any read past the end
// faults at once, with or without AddressSanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& bytes) {
#ifdef _WIN32
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
#else
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    data_pages_ = (bytes.size() + page - 1) / page * page;
    length_ = data_pages_ + page;
#ifdef _WIN32
    void* base = VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) throw std::runtime_error("VirtualAlloc failed");
    base_ = static_cast<std::uint8_t*>(base);
    DWORD old = 0;
    VirtualProtect(base_ + data_pages_, page, PAGE_NOACCESS, &old);
#else
    void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(base);
    mprotect(base_ + data_pages_, page, PROT_NONE);
#endif
    begin_ = base_ + data_pages_ - bytes.size();
    if (!bytes.empty()) std::memcpy(begin_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
#ifdef _WIN32
  ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
  ~GuardedBytes() { munmap(base_, length_); }
#endif
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  PeBytes span() const { return {begin_, size_}; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* begin_ = nullptr;
  std::size_t size_ = 0;
  std::size_t data_pages_ = 0;
  std::size_t length_ = 0;
};

// The image most cases start from: PE32+, a code section and an import section naming two DLLs.
struct BaseImage {
  Bytes bytes;
  fx::Layout layout;
  fx::Directory imports;
};

BaseImage base_image(const std::vector<std::string>& names = {"KERNEL32.dll", "USER32.dll"}) {
  BaseImage base;
  fx::ImageSpec spec;
  spec.sections.push_back({".text", 0x1000, 0, 0x60000020, Bytes(0x40, 0xC3)});
  Bytes idata = fx::import_section(0x2000, names, &base.imports);
  spec.sections.push_back({".idata", 0x2000, 0, 0xC0000040, std::move(idata)});
  spec.directories = {{}, base.imports};
  base.bytes = fx::build(spec, &base.layout);
  return base;
}

std::string error_of(const std::expected<std::optional<PeImage>, SecurityError>& result) {
  if (result) return "(no error)";
  EXPECT_EQ(result.error().kind(), SecurityError::Kind::InvalidData);
  return result.error().detail();
}

// parse_pe may only fail with the texts its callers are told about, naming a field it knows.
bool is_parse_error_text(const std::string& text) {
  static const std::set<std::string> fixed{"invalid PE signature", "unsupported PE optional header",
                                           "import directory RVA is outside sections"};
  static const std::vector<std::string> fields{"DOS PE offset",
                                               "PE signature",
                                               "machine",
                                               "section count",
                                               "timestamp",
                                               "optional header size",
                                               "optional header magic",
                                               "optional header",
                                               "section table",
                                               "section name",
                                               "section virtual size",
                                               "section virtual address",
                                               "section raw size",
                                               "section raw offset",
                                               "section characteristics",
                                               "data directory count",
                                               "import RVA",
                                               "import size",
                                               "import descriptor",
                                               "import library name"};
  if (fixed.count(text)) return true;
  for (const auto& field : fields) {
    for (const char* tail : {" is outside the file", " offset overflow", " is not terminated"}) {
      if (text == field + tail) return true;
    }
  }
  return false;
}

TEST(PeReader, BytesThatAreNotAnImageAreNoneWithoutError) {
  for (const std::string& text :
       {std::string(), std::string("M"), std::string("just some text\n"), std::string("ZM") + std::string(100, '\0')}) {
    Bytes bytes(text.begin(), text.end());
    auto result = parse_pe(view(bytes));
    ASSERT_TRUE(result.has_value()) << text;
    EXPECT_FALSE(result->has_value()) << text;
  }
}

TEST(PeReader, ReadsHeadersSectionsAndImportsOfAWellFormedImage) {
  fx::ImageSpec spec;
  spec.timestamp = 0x65C0B2F1;
  spec.sections.push_back({".text", 0x1000, 0x1234, 0x60000020, Bytes(0x40, 0xC3)});
  fx::Directory imports;
  Bytes idata = fx::import_section(0x3000, {"msvcrt.dll", "KERNEL32.dll"}, &imports);
  spec.sections.push_back({".idata", 0x3000, 0, 0xC0000040, std::move(idata)});
  spec.directories = {{}, imports};
  fx::Layout layout;
  Bytes bytes = fx::build(spec, &layout);

  auto result = parse_pe(view(bytes));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  const PeImage& image = **result;
  EXPECT_EQ(image.architecture, PeArchitecture::X64);
  EXPECT_EQ(image.timestamp, 0x65C0B2F1u);
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[0],
            (PeSection{".text", 0x1234, 0x1000, 0x40, static_cast<std::uint32_t>(layout.raw_offsets[0]), 0x60000020}));
  EXPECT_EQ(image.sections[1].name, ".idata");
  EXPECT_EQ(image.sections[1].virtual_address, 0x3000u);
  EXPECT_EQ(image.imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
  EXPECT_EQ(image.structural_digest.size(), 64u);
}

TEST(PeReader, ArchitectureFollowsMachineThenHeaderKind) {
  struct Case {
    bool pe32_plus;
    std::uint16_t machine;
    PeArchitecture expected;
  };
  for (const Case& c : {Case{false, 0x014C, PeArchitecture::X86}, Case{true, 0x8664, PeArchitecture::X64},
                        Case{true, 0xAA64, PeArchitecture::Arm64}, Case{false, 0xAA64, PeArchitecture::Arm64},
                        Case{false, 0x8664, PeArchitecture::X64}, Case{true, 0x014C, PeArchitecture::X86},
                        Case{true, 0x01C4, PeArchitecture::X64}, Case{false, 0x01C4, PeArchitecture::X86}}) {
    fx::ImageSpec spec;
    spec.pe32_plus = c.pe32_plus;
    spec.machine = c.machine;
    Bytes bytes = fx::build(spec);
    auto result = parse_pe(view(bytes));
    ASSERT_TRUE(result.has_value() && result->has_value()) << std::hex << c.machine;
    EXPECT_EQ((*result)->architecture, c.expected) << std::hex << c.machine << " plus=" << c.pe32_plus;
  }
}

TEST(PeReader, SectionNamesUseAllEightBytesAndReplaceInvalidUtf8) {
  fx::ImageSpec spec;
  spec.sections.push_back({"ABCDEFGH", 0x1000, 0, 0, Bytes(16, 0)});
  spec.sections.push_back({std::string(".t\xFFxt"), 0x2000, 0, 0, Bytes(16, 0)});
  spec.sections.push_back({std::string("a\0bc", 4), 0x3000, 0, 0, Bytes(16, 0)});
  Bytes bytes = fx::build(spec);
  auto result = parse_pe(view(bytes));
  ASSERT_TRUE(result.has_value() && result->has_value());
  ASSERT_EQ((*result)->sections.size(), 3u);
  EXPECT_EQ((*result)->sections[0].name, "ABCDEFGH");
  EXPECT_EQ((*result)->sections[1].name, ".t\xEF\xBF\xBDxt");
  EXPECT_EQ((*result)->sections[2].name, "a");
}

TEST(PeReader, BrokenHeadersNameTheFailingField) {
  const BaseImage base = base_image();
  const std::size_t e = base.layout.pe;
  const std::size_t o = base.layout.optional;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"63 bytes beginning with MZ", [](Bytes& b) { b.resize(63); }, "DOS PE offset is outside the file"},
      {"PE offset 2 bytes before the end",
       [](Bytes& b) { fx::put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); },
       "PE signature is outside the file"},
      {"PE offset at the top of 32 bits", [](Bytes& b) { fx::put32(b, 0x3C, 0xFFFFFFFF); },
       "PE signature is outside the file"},
      {"signature PE 00 01", [e](Bytes& b) { b[e + 3] = 1; }, "invalid PE signature"},
      {"cut inside machine", [e](Bytes& b) { b.resize(e + 5); }, "machine is outside the file"},
      {"cut inside section count", [e](Bytes& b) { b.resize(e + 7); }, "section count is outside the file"},
      {"cut inside timestamp", [e](Bytes& b) { b.resize(e + 11); }, "timestamp is outside the file"},
      {"cut inside optional header size", [e](Bytes& b) { b.resize(e + 21); },
       "optional header size is outside the file"},
      {"cut inside optional header", [o](Bytes& b) { b.resize(o + 50); }, "optional header is outside the file"},
      {"optional header size past the end", [e](Bytes& b) { fx::put16(b, e + 20, 0xFFFF); },
       "optional header is outside the file"},
      {"ROM image magic", [o](Bytes& b) { fx::put16(b, o, 0x107); }, "unsupported PE optional header"},
      {"optional header of size 0", [e](Bytes& b) { fx::put16(b, e + 20, 0); },
       "optional header magic is outside the file"},
      {"section count 65535", [e](Bytes& b) { fx::put16(b, e + 6, 0xFFFF); }, "section table is outside the file"},
      {"cut inside the section table", [t = base.layout.section_table](Bytes& b) { b.resize(t + 60); },
       "section table is outside the file"},
      {"import RVA in no section", [o](Bytes& b) { fx::put32(b, o + 120, 0x9000); },
       "import directory RVA is outside sections"},
  };
  for (const auto& c : cases) {
    Bytes bytes = base.bytes;
    c.damage(bytes);
    GuardedBytes guarded(bytes);
    EXPECT_EQ(error_of(parse_pe(guarded.span())), c.expected) << c.what;
  }
}

TEST(PeReader, ImportListIsSortedWithoutCaseInsensitiveRepeats) {
  struct Case {
    std::vector<std::string> table;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{{"KERNEL32.dll", "user32.dll", "kernel32.DLL"}, {"KERNEL32.dll", "user32.dll"}},
                        Case{{"b.dll", "a.DLL", "C.dll", "A.dll", "B.DLL"}, {"a.DLL", "b.dll", "C.dll"}},
                        // Compared lower-cased: 'Z' sorts as 'z', after '_' and 'a'.
                        Case{{"Z.dll", "_x.dll", "a.dll"}, {"_x.dll", "a.dll", "Z.dll"}}}) {
    const BaseImage base = base_image(c.table);
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value()) << error_of(result);
    EXPECT_EQ((*result)->imports, c.expected);
  }
}

TEST(PeReader, ImportDirectoryEdges) {
  // Data directory count 1: the import directory is not there.
  {
    BaseImage base = base_image();
    fx::put32(base.bytes, base.layout.optional + 108, 1);
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->imports.empty());
  }
  // Import RVA 0, and import size 0.
  for (std::size_t field : {120u, 124u}) {
    BaseImage base = base_image();
    fx::put32(base.bytes, base.layout.optional + field, 0);
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->imports.empty());
  }
  // A declared size of 30 bytes holds only the first descriptor.
  {
    BaseImage base = base_image({"first.dll", "second.dll"});
    fx::put32(base.bytes, base.layout.optional + 124, 30);
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((*result)->imports, std::vector<std::string>{"first.dll"});
  }
  // The walk stops at the zero descriptor even when the declared size runs far past the file.
  {
    BaseImage base = base_image({"only.dll"});
    fx::put32(base.bytes, base.layout.optional + 124, 0xFFFFFFFF);
    GuardedBytes guarded(base.bytes);
    auto result = parse_pe(guarded.span());
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((*result)->imports, std::vector<std::string>{"only.dll"});
  }
  // A descriptor whose name lies in no section is skipped; the next one is still read.
  {
    BaseImage base = base_image({"skipped.dll", "kept.dll"});
    fx::put32(base.bytes, base.layout.raw_offsets[1] + 12, 0x7777);
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value()) << error_of(result);
    EXPECT_EQ((*result)->imports, std::vector<std::string>{"kept.dll"});
  }
}

TEST(PeReader, ImportNamesAreBoundedAndInsideTheFile) {
  // 511 bytes and a NUL are read; 512 bytes without a NUL among them are not.
  {
    const BaseImage base = base_image({std::string(511, 'n')});
    auto result = parse_pe(view(base.bytes));
    ASSERT_TRUE(result.has_value() && result->has_value()) << error_of(result);
    EXPECT_EQ((*result)->imports, std::vector<std::string>{std::string(511, 'n')});
  }
  {
    const BaseImage base = base_image({std::string(512, 'n')});
    EXPECT_EQ(error_of(parse_pe(view(base.bytes))), "import library name is not terminated");
  }
  // A name that runs into the end of the file.
  {
    const BaseImage base = base_image({"cut.dll"});
    Bytes bytes = base.bytes;
    bytes.resize(bytes.size() - 1);  // drops the name's NUL, the last byte of the image
    GuardedBytes guarded(bytes);
    EXPECT_EQ(error_of(parse_pe(guarded.span())), "import library name is not terminated");
  }
  // A name RVA that maps past the end of the file: the section's virtual part is larger than
  // its raw data.
  {
    BaseImage base = base_image({"far.dll"});
    fx::put32(base.bytes, base.layout.section_table + 40 + 8, 0x100000);
    fx::put32(base.bytes, base.layout.raw_offsets[1] + 12, 0x2000 + 0x80000);
    GuardedBytes guarded(base.bytes);
    EXPECT_EQ(error_of(parse_pe(guarded.span())), "import library name is outside the file");
  }
  // A name that would begin exactly where the file ends is inside it, with no NUL to end it.
  {
    BaseImage base = base_image({"end.dll"});
    fx::put32(base.bytes, base.layout.section_table + 40 + 8, 0x100000);
    const auto at_end = static_cast<std::uint32_t>(base.bytes.size() - base.layout.raw_offsets[1]);
    fx::put32(base.bytes, base.layout.raw_offsets[1] + 12, 0x2000 + at_end);
    GuardedBytes guarded(base.bytes);
    EXPECT_EQ(error_of(parse_pe(guarded.span())), "import library name is not terminated");
  }
}

TEST(PeReader, HugeDescriptorCountsStayBounded) {
  // 60,000 descriptors all naming one DLL, and a directory size running to the top of 32 bits.
  const std::size_t count = 60000;
  Bytes idata(20 * (count + 1) + 16, 0);
  const std::uint32_t name_rva = 0x2000 + static_cast<std::uint32_t>(20 * (count + 1));
  for (std::size_t i = 0; i < count; ++i) fx::put32(idata, 20 * i + 12, name_rva);
  fx::put_bytes(idata, 20 * (count + 1), std::string_view("same.dll\0", 9));
  fx::ImageSpec spec;
  spec.sections.push_back({".idata", 0x2000, 0, 0xC0000040, std::move(idata)});
  spec.directories = {{}, {0x2000, 0xFFFFFFFF}};
  Bytes bytes = fx::build(spec);
  auto result = parse_pe(view(bytes));
  ASSERT_TRUE(result.has_value() && result->has_value()) << error_of(result);
  EXPECT_EQ((*result)->imports, std::vector<std::string>{"same.dll"});
}

TEST(PeReader, CheckedAccessorsRefuseOverflowAndOverrun) {
  const Bytes bytes(16, 0xAB);
  EXPECT_EQ(add_pe_offset(SIZE_MAX, 1, "section table").error().detail(), "section table offset overflow");
  EXPECT_EQ(add_pe_offset(SIZE_MAX - 4, 4, "section table").value(), SIZE_MAX);
  EXPECT_EQ(read_pe_field(view(bytes), SIZE_MAX - 1, 4, "optional header").error().detail(),
            "optional header offset overflow");
  EXPECT_EQ(read_pe_field_u32(view(bytes), SIZE_MAX - 2, "import RVA").error().detail(), "import RVA offset overflow");
  EXPECT_EQ(read_pe_field_u32(view(bytes), 13, "import size").error().detail(), "import size is outside the file");
  EXPECT_EQ(read_pe_field_u16(view(bytes), 15, "machine").error().detail(), "machine is outside the file");
  EXPECT_EQ(read_pe_field(view(bytes), 17, 0, "section table").error().detail(), "section table is outside the file");
  EXPECT_EQ(read_pe_field(view(bytes), 16, 0, "section table")->size(), 0u);
  EXPECT_EQ(read_pe_field_u16(view(bytes), 14, "machine").value(), 0xABAB);
  const Bytes le{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(read_pe_field_u32(view(le), 0, "timestamp").value(), 0x04030201u);
}

TEST(PeReader, RvaMapsThroughTheFirstSectionThatHoldsItWithoutWrapping) {
  auto section = [](std::uint32_t va, std::uint32_t vs, std::uint32_t raw, std::uint32_t ro) {
    return PeSection{"s", vs, va, raw, ro, 0};
  };
  const std::vector<PeSection> sections{
      section(0x1000, 0x200, 0x100, 0x400),
      section(0x2000, 0x10, 0x300, 0x800),        // raw size wider than the virtual one
      section(0xFFFFFF00, 0x200, 0, 0x1000),      // end wraps past 2^32: never holds anything
      section(0x3000, 0x100, 0x100, 0xFFFFFFF0),  // the offset wraps: skipped
      section(0x3000, 0x100, 0x100, 0x2000),      // so this one answers
      section(0x1000, 0x1000, 0x1000, 0x9000),    // overlaps the first: the first wins
  };
  struct Case {
    std::uint32_t rva;
    std::optional<std::uint32_t> offset;
  };
  for (const Case& c :
       {Case{0x1000, 0x400}, Case{0x11FF, 0x5FF}, Case{0x1200, 0x9200}, Case{0x22FF, 0xAFF}, Case{0x2300, std::nullopt},
        Case{0xFFFFFF10, std::nullopt}, Case{0x3000, 0xFFFFFFF0}, Case{0x3020, 0x2020}, Case{0x0FFF, std::nullopt}}) {
    EXPECT_EQ(rva_to_file_offset(sections, c.rva), c.offset) << std::hex << c.rva;
  }
}

TEST(PeReader, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c :
       {Case{"plain", "plain"}, Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, Case{"\xC0\x80", r + r}, Case{"\xE0\x80\x80", r + r + r},
        Case{"\xED\xA0\x80", r + r + r}, Case{"\xE2\x82", r},
        Case{"\xE2\x82"
             "A",
             r + "A"},
        Case{"\xF4\x90\x80\x80", r + r + r + r}, Case{"\xF0\x9F\x98", r}, Case{"\x80\xBF", r + r}, Case{"\xFF", r}}) {
    Bytes bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(decode_utf8_lossy(view(bytes)), c.expected) << c.input;
  }
}

TEST(PeReader, StructuralDigestChangesWithEachFact) {
  const std::vector<PeSection> sections{{".text", 1, 2, 3, 4, 5}};
  const std::vector<std::string> imports{"a.dll"};
  const std::string digest = pe_structural_digest(PeArchitecture::X64, 7, sections, imports);
  EXPECT_EQ(digest, pe_structural_digest(PeArchitecture::X64, 7, sections, imports));
  auto other_sections = sections;
  other_sections[0].characteristics = 6;
  std::set<std::string> digests{
      digest, pe_structural_digest(PeArchitecture::X86, 7, sections, imports),
      pe_structural_digest(PeArchitecture::X64, 8, sections, imports),
      pe_structural_digest(PeArchitecture::X64, 7, other_sections, imports),
      pe_structural_digest(PeArchitecture::X64, 7, sections, {}),
      // names and imports are length-prefixed, so they cannot trade bytes
      pe_structural_digest(PeArchitecture::X64, 7, std::vector<PeSection>{{".tex", 1, 2, 3, 4, 5}},
                           std::vector<std::string>{"ta.dll"})};
  EXPECT_EQ(digests.size(), 6u);
}

// --- real images ---

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
  return out;
}

bool have_objdump() { return std::system("x86_64-w64-mingw32-objdump --version >/dev/null 2>&1") == 0; }

// What binutils reports about an image: its imports in our order, section count and short names.
struct ObjdumpFacts {
  std::vector<std::string> imports;
  std::size_t section_count = 0;
  std::vector<std::string> section_names;
  bool pe32_plus = false;
};

ObjdumpFacts objdump_facts(const std::filesystem::path& path) {
  ObjdumpFacts facts;
  std::istringstream out(run("x86_64-w64-mingw32-objdump -p -h '" + path.string() + "' 2>/dev/null"));
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> keyed;
  bool in_sections = false;  // the -h table comes last
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("Sections:", 0) == 0) in_sections = true;
    if (auto at = line.find("DLL Name: "); at != std::string::npos) {
      std::string name = line.substr(at + 10);
      std::string key = name;
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (seen.insert(key).second) keyed.emplace_back(key, name);
    } else if (line.rfind("Magic", 0) == 0) {
      facts.pe32_plus = line.find("PE32+") != std::string::npos;
    } else if (in_sections) {
      std::istringstream fields(line);
      std::size_t index;
      std::string name;
      if (line.size() > 4 && line[0] == ' ' && (fields >> index >> name) && index == facts.section_count) {
        ++facts.section_count;
        facts.section_names.push_back(name);
      }
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [key, name] : keyed) facts.imports.push_back(name);
  return facts;
}

TEST(PeReaderRealFiles, ParsesEveryInstalledImageAsBinutilsReadsIt) {
  const auto files = fx::find_real_pe_files();
  if (files.size() < fx::kWantedRealPeFiles) GTEST_SKIP() << fx::real_pe_skip_reason(files.size());
  const bool oracle = have_objdump();
  std::size_t pe32 = 0, pe32_plus = 0, with_imports = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const Bytes bytes = fx::read_all(path);
    auto result = parse_pe(view(bytes));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_TRUE(result->has_value());
    const PeImage& image = **result;
    const bool plus = image.architecture != PeArchitecture::X86;
    (plus ? pe32_plus : pe32) += 1;
    with_imports += !image.imports.empty();
    if (!oracle) continue;
    const ObjdumpFacts facts = objdump_facts(path);
    EXPECT_EQ(image.imports, facts.imports);
    EXPECT_EQ(plus, facts.pe32_plus);
    ASSERT_EQ(image.sections.size(), facts.section_count);
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
      // Long names live in the symbol table ("/4"); binutils resolves them, we keep the header's text.
      if (image.sections[i].name.starts_with("/")) continue;
      EXPECT_EQ(image.sections[i].name, facts.section_names[i]);
    }
  }
  EXPECT_GT(pe32, 0u);
  EXPECT_GT(pe32_plus, 0u);
  EXPECT_GT(with_imports, fx::kWantedRealPeFiles / 2);
}

// Damaged copies of real images: every prefix of the headers, a stride of longer prefixes, and
// random bit flips and overwritten words. Each copy ends at an inaccessible page, so a read past
// its end faults; every error must be one the callers know.
TEST(PeReaderRealFiles, TruncatedAndBitFlippedImagesNeverReadOutsideTheBytes) {
  auto files = fx::find_real_pe_files();
  if (files.size() < fx::kWantedRealPeFiles) GTEST_SKIP() << fx::real_pe_skip_reason(files.size());
  // A spread of the smaller images (every fifth one up to 256 KiB), PE32 and PE32+ alike.
  std::vector<std::filesystem::path> picked;
  std::size_t small = 0;
  for (const auto& file : files) {
    if (std::filesystem::file_size(file) > 256 * 1024) continue;
    if (small++ % 5 == 0 && picked.size() < 8) picked.push_back(file);
  }
  for (const char* fixture : {"version-14.40.33810.0-x64.dll", "version-1.2.3.4-product-9.8.7.6-x86.dll"}) {
    picked.push_back(std::filesystem::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe" / fixture);
  }

  std::mt19937_64 random(20240205);
  auto check = [](const Bytes& bytes, const std::string& what) {
    GuardedBytes guarded(bytes);
    auto image = parse_pe(guarded.span());
    if (!image) {
      EXPECT_TRUE(is_parse_error_text(image.error().detail())) << what << ": " << image.error().detail();
    }
    auto version = read_pe_fixed_file_info(guarded.span());
    if (!version) {
      const std::string& text = version.error().detail();
      EXPECT_TRUE(text.ends_with(" is outside the file") || text.ends_with(" offset overflow") ||
                  text.ends_with(" RVA is outside sections") || text == "invalid PE signature" ||
                  text == "unsupported PE optional header")
          << what << ": " << text;
    }
  };
  for (const auto& path : picked) {
    SCOPED_TRACE(path.string());
    const Bytes original = fx::read_all(path);
    ASSERT_GT(original.size(), 1024u);
    for (std::size_t n = 0; n <= std::min<std::size_t>(original.size(), 2048); ++n) {
      check(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n)), "prefix " + std::to_string(n));
    }
    for (std::size_t n = 2048; n < original.size(); n += original.size() / 64 + 1) {
      check(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n)), "prefix " + std::to_string(n));
    }
    for (int round = 0; round < 600; ++round) {
      Bytes damaged = original;
      // Most damage goes to the headers and tables, where the offsets and counts live.
      const std::size_t region = round % 3 == 0 ? damaged.size() : std::min<std::size_t>(damaged.size(), 1024);
      for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
        const std::size_t at = random() % region;
        if (random() % 2) {
          damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        } else if (at + 4 <= damaged.size()) {
          const std::uint32_t words[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, static_cast<std::uint32_t>(damaged.size()),
                                         static_cast<std::uint32_t>(random())};
          fx::put32(damaged, at, words[random() % 5]);
        }
      }
      if (round % 5 == 0) damaged.resize(random() % damaged.size());
      check(damaged, "round " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace quenmar::security
