// Whether a path names its folder from a root of its own, whatever the current folder is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quenmar::launcher::platform {

// The rule for Windows path text: a drive with a root ("C:\", "C:/"), a UNC share
// ("\\server\share", "//server/share", with or without more names after it), or one of those
// in the long form ("\\?\C:\", "\\?\UNC\server\share"). Drive-relative ("C:work"),
// rooted without a drive ("\work"), device ("\\.\C:\") and other long forms are not.
bool is_windows_absolute_path(std::string_view text);

// The length of such a path's prefix with its root: "C:\\", "\\?\\C:\\", "\\\\srv\\share" (and
// the separator after it when there is one), "\\\\?\\UNC\\srv\\share"; the names of the
// folders below it follow. None for a path that is not absolute by the rule above.
std::optional<std::size_t> windows_root_length(std::string_view text);

// Whether a path of this system is absolute: on Windows the rule above (std::filesystem here
// does not know UNC and long-form prefixes), elsewhere a path from "/".
bool is_absolute_path(const std::filesystem::path& path);

}  // namespace quenmar::launcher::platform
