// Build-time tool: turns a folder of built page files into a C++ source holding the page file
// table (path, content type, Brotli-compressed bytes, and for /index.html the digest of its
// module script in hash-source form); or, with --text, one file into a C++ source whose
// function answers that file's bytes exactly (the built-in catalogues).
//
//   embed_page <page folder> <output .cpp>
//   embed_page --text <file> <output .cpp> <namespace>::<function>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mime_of(const fs::path& p) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".png", "image/png"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".svg", "image/svg+xml"},  {".webp", "image/webp"},     {".ico", "image/x-icon"},
      {".json", "application/json"}, {".txt", "text/plain"},     {".map", "application/json"}};
  auto ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string hash_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length))));
  return "sha256-" + b64;
}

// The digest of the entry document's module script: the file it loads, or its inline text.
std::string module_script_hash(const fs::path& root, const std::string& html) {
  static const std::regex tag(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  static const std::regex module(R"(\btype\s*=\s*["']?module\b)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) {
    const std::string attributes = (*it)[1];
    if (!std::regex_search(attributes, module)) continue;
    std::smatch m;
    if (std::regex_search(attributes, m, src)) {
      std::string ref = m[1];
      ref = ref.substr(0, ref.find_first_of("?#"));
      while (!ref.empty() && (ref.front() == '/' || ref.front() == '.')) ref.erase(ref.begin());
      const fs::path file = root / ref;
      if (!fs::is_regular_file(file)) {
        std::cerr << "embed_page: module script not found: " << file << "\n";
        std::exit(1);
      }
      return hash_source(read(file));
    }
    return hash_source((*it)[2]);
  }
  return {};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed_page: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write(const fs::path& target, const std::string& text) {
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << text;
}

// The file's bytes as a string_view function, one literal per line of the file.
int embed_text(const fs::path& source, const fs::path& target, const std::string& qualified) {
  const auto split = qualified.rfind("::");
  if (split == std::string::npos || split == 0 || split + 2 == qualified.size()) {
    std::cerr << "embed_page: " << qualified << " is not <namespace>::<function>\n";
    return 2;
  }
  const std::string space = qualified.substr(0, split);
  const std::string function = qualified.substr(split + 2);
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << "embed_page: cannot read " << source << "\n";
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();

  std::ostringstream out;
  out << "// Generated from " << source.filename().generic_string() << " by embed_page; do not edit.\n"
      << "#include <string_view>\n\nnamespace " << space << " {\n\nstd::string_view " << function
      << "();\n\nnamespace {\n\nconstexpr char kText[] =";
  if (data.empty()) out << " \"\"";
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t end = std::min(data.find('\n', at), data.size() - 1) + 1;
    out << "\n    " << quoted(data.substr(at, end - at));
    at = end;
  }
  out << ";\n\n}  // namespace\n\nstd::string_view " << function
      << "() { return {kText, sizeof kText - 1}; }\n\n}  // namespace " << space << "\n";
  write(target, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--text") return embed_text(argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::cerr << "usage: embed_page <page folder> <output .cpp>\n"
                 "       embed_page --text <file> <output .cpp> <namespace>::<function>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (std::none_of(files.begin(), files.end(), [&](const fs::path& p) { return p == root / "index.html"; })) {
    std::cerr << "embed_page: " << root << " has no index.html\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from the built page by embed_page; do not edit.\n"
         "#include <cstdint>\n\n#include \"quenmar/shell/page_files.hpp\"\n\nnamespace {\n";
  std::ostringstream table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string data = read(files[i]);
    const std::string packed = compress(data);
    std::string path = fs::relative(files[i], root).generic_string();
    path.insert(path.begin(), '/');
    out << "const std::uint8_t f" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
    }
    out << "\n};\n";
    const std::string hash = path == "/index.html" ? module_script_hash(root, data) : "";
    table << "      {" << quoted(path) << ", " << quoted(mime_of(files[i])) << ", f" << i << ", sizeof f" << i << ", "
          << quoted(hash) << "},\n";
  }
  out << "}  // namespace\n\nnamespace quenmar::shell {\n\n"
         "const std::vector<PageFile>& embedded_page_files() {\n"
         "  static const std::vector<PageFile> files = {\n"
      << table.str() << "  };\n  return files;\n}\n\n}  // namespace quenmar::shell\n";

  write(argv[2], out.str());
  return 0;
}
