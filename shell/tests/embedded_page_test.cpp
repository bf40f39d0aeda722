#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "quenmar/shell/page_files.hpp"

namespace shell = quenmar::shell;

// The table the build generated: every file decompresses, paths are unique, and the entry
// document's digest is that of the module script it loads (when it has one).
TEST(EmbeddedPage, TableIsCompleteAndTheEntryDigestMatchesItsScript) {
  const auto& files = shell::embedded_page_files();
  const auto* entry = shell::find_page_file(files, "/index.html");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->path, "/index.html");
  EXPECT_EQ(entry->mime, "text/html");

  std::set<std::string> paths;
  for (const auto& f : files) {
    EXPECT_TRUE(paths.insert(f.path).second) << f.path;
    EXPECT_TRUE(f.path.starts_with("/")) << f.path;
    EXPECT_TRUE(shell::decompress_page_file(f)) << f.path;
    if (f.path != "/index.html") {
      EXPECT_TRUE(f.script_hash.empty()) << f.path;
    }
  }

  auto html = shell::decompress_page_file(*entry);
  ASSERT_TRUE(html);
  std::smatch m;
  static const std::regex module_src(R"re(<script type="module"[^>]*src="([^"]+)")re");
  if (!std::regex_search(*html, m, module_src)) {
    EXPECT_TRUE(entry->script_hash.empty());
    return;
  }
  const auto* script = shell::find_page_file(files, m[1].str());
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(script->path, m[1].str());
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_EQ(entry->script_hash, shell::script_hash(*shell::decompress_page_file(*script)));
}
