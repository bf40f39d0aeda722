// The page's files, compiled into the program, and how they are served: lookup with the
// path fallbacks, the content security policy of each document, decompression.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/shell/shell.hpp"

namespace quenmar::shell {

// The page is served from this scheme and origin. The command channel is the web view's
// script message handler; the two http origins are the names under which the policy lets
// the page reach the shell's asset protocol and command channel.
inline constexpr std::string_view kPageScheme = "quenmar";
inline constexpr std::string_view kPageOrigin = "quenmar://localhost";
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.quenmar.localhost";
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.quenmar.localhost";

// The table generated at build time (library quenmar_page_files).
const std::vector<PageFile>& embedded_page_files();

// The entry for a request path: the path itself, else path + ".html", else path +
// "/index.html", else "/index.html". A query or fragment is ignored. Null only when the
// table has no "/index.html" either.
const PageFile* find_page_file(const std::vector<PageFile>& files, std::string_view request_path);

// The policy served with a file: the context's policy, and for a file carrying a script
// digest (the entry document) a script-src made of the default sources, that digest and the
// digests of the shell's own start-up scripts.
std::string document_policy(const std::string& base_policy, const PageFile& file,
                            const std::vector<std::string>& shell_script_hashes);

// "sha256-<Base64>" of a text, the hash-source form of a script.
std::string script_hash(std::string_view text);

// The file's bytes, decompressed.
std::expected<std::string, ShellError> decompress_page_file(const PageFile& file);

}  // namespace quenmar::shell
