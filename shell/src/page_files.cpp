#include "quenmar/shell/page_files.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <sstream>

namespace quenmar::shell {

namespace {

const PageFile* lookup(const std::vector<PageFile>& files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

const PageFile* find_page_file(const std::vector<PageFile>& files, std::string_view request_path) {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (const auto* f = lookup(files, path)) return f;
  if (const auto* f = lookup(files, path + ".html")) return f;
  const std::string index = path.back() == '/' ? path + "index.html" : path + "/index.html";
  if (const auto* f = lookup(files, index)) return f;
  return lookup(files, "/index.html");
}

std::string document_policy(const std::string& base_policy, const PageFile& file,
                            const std::vector<std::string>& shell_script_hashes) {
  if (file.script_hash.empty()) return base_policy;
  std::string extra = " '" + file.script_hash + "'";
  for (const auto& h : shell_script_hashes) extra += " '" + h + "'";

  std::vector<std::string> directives;
  std::stringstream in(base_policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    auto d = trim(part);
    if (!d.empty()) directives.push_back(std::move(d));
  }
  // Add the digests to script-src; without one, script-src starts from default-src's sources
  // so that adding digests never widens what the policy allowed before.
  std::string defaults = "'self'";
  bool added = false;
  for (auto& d : directives) {
    if (d.starts_with("script-src ") || d == "script-src") {
      d += extra;
      added = true;
      break;
    }
    if (d.starts_with("default-src ")) defaults = trim(d.substr(12));
  }
  if (!added) directives.push_back("script-src " + defaults + extra);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string script_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  return "sha256-" + b64;
}

std::expected<std::string, ShellError> decompress_page_file(const PageFile& file) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(ShellError{"out of memory"});
  std::string out;
  std::size_t available_in = file.brotli_size;
  const std::uint8_t* next_in = file.brotli;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(ShellError{"page file is damaged: " + file.path});
  }
  return out;
}

}  // namespace quenmar::shell
