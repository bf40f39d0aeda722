/*
 * Checks how the shell finds, unpacks and protects the pages built into it. The lookup and
 * unpacking tests compress real text through PageTable and pass its entries to find_page_file and
 * decompress_page_file; the policy test writes its entries by hand. Entries from a PageTable hold
 * bare pointers into it, so the table must outlive them.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "quenmar/shell/page_files.hpp"

namespace shell = quenmar::shell;

namespace {

struct Packed {
  std::string path;
  std::string bytes;
};

// A table over real compressed bytes, as the build produces it.
class PageTable {
 public:
  explicit PageTable(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
      // In and out: the room in out on entry, the compressed length afterwards, which the resize
      // then cuts to.
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      packed_.push_back({path, out});
    }
    // A second loop because the pointers are taken here. While packed_ still grows it may move its
    // strings, and a short one keeps its bytes inside the string object, so a pointer taken
    // earlier would dangle.
    for (const auto& p : packed_) {
      files_.push_back({p.path, "text/plain", reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size(),
                        p.path == "/index.html" ? "sha256-abc=" : ""});
    }
  }
  const std::vector<shell::PageFile>& files() const { return files_; }

 private:
  std::vector<Packed> packed_;
  std::vector<shell::PageFile> files_;
};

TEST(PageFiles, LookupFallsBackByHtmlThenIndexThenEntry) {
  PageTable table({{"/index.html", "entry"},
                   {"/assets/app.js", "js"},
                   {"/about.html", "about"},
                   {"/docs/index.html", "docs"},
                   {"/docs", "a file named docs"}});
  struct Case {
    std::string request;
    std::string served;
  } cases[] = {
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=2#x", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs"},  // the path itself wins over its fallbacks
      {"/docs/", "/docs/index.html"},
      {"/missing/route", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
  };
  for (const auto& c : cases) {
    const auto* f = shell::find_page_file(table.files(), c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->path, c.served) << c.request;
  }
  // Without /index.html the last fallback finds nothing either, and the answer is a null pointer.
  PageTable without_entry(std::vector<std::pair<std::string, std::string>>{{"/a.js", "a"}});
  EXPECT_EQ(shell::find_page_file(without_entry.files(), "/b"), nullptr);
}

TEST(PageFiles, ServedBytesAreTheDecompressedFile) {
  std::string big(300000, 'x');
  // Every seventh byte varies: 'a' at 0, 'h' at 7, 'c' at 28 (28 % 26 = 2).
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  PageTable table({{"/index.html", big}});
  auto bytes = shell::decompress_page_file(table.files()[0]);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, big);

  shell::PageFile damaged = table.files()[0];
  // The copy shares the table's bytes and only its length shrinks. Half a stream lacks its end, so
  // the answer must be a failure and not the part that could be unpacked.
  damaged.brotli_size /= 2;
  EXPECT_FALSE(shell::decompress_page_file(damaged));
}

TEST(PageFiles, EntryDocumentPolicyAddsItsDigestsToScriptSources) {
  const std::string base = "default-src 'self'; img-src 'self' asset:; font-src 'self'";
  shell::PageFile entry{"/index.html", "text/html", nullptr, 0, "sha256-MOD="};
  shell::PageFile asset{"/assets/a.js", "text/javascript", nullptr, 0, ""};

  // An entry with no digest of its own gets the base policy back unchanged, even when shell
  // digests are passed.
  EXPECT_EQ(shell::document_policy(base, asset, {"sha256-SHELL="}), base);
  EXPECT_EQ(shell::document_policy(base, entry, {"sha256-SHELL="}),
            base + "; script-src 'self' 'sha256-MOD=' 'sha256-SHELL='");
  // An existing script-src keeps its sources and gains the digests.
  EXPECT_EQ(shell::document_policy("default-src 'none'; script-src 'self' ;", entry, {}),
            "default-src 'none'; script-src 'self' 'sha256-MOD='");
  // Without script-src the digests join default-src's own sources, never wider ones.
  EXPECT_EQ(shell::document_policy("default-src 'none'", entry, {}),
            "default-src 'none'; script-src 'none' 'sha256-MOD='");
}

TEST(PageFiles, ScriptHashIsBase64Sha256) {
  // Empty text has a digest too. The 32 bytes become 44 characters of standard base64, padding
  // included.
  EXPECT_EQ(shell::script_hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(shell::script_hash("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
