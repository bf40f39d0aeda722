/*
 * Gives a test its own scratch folder, with helpers to fill and inspect it, and removes the folder
 * with all its contents when the object goes out of scope.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quenmar::security::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A new folder of a random name: create_directory reports whether it made the folder, so a
  // name another test took is drawn again.
  std::random_device device;
  std::mt19937_64 random(device());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix is a number below 10^11 without leading zeros, so its length varies.
    fs::path candidate = fs::temp_directory_path() / ("quenmar-test-" + std::to_string(random() % 100000000000ULL));
    std::error_code code;
    if (fs::create_directory(candidate, code)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so the second test keeps the permission change away from folders
    // outside the scratch folder. The change comes before increment, which is the step that enters
    // the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view bytes) const {
  // `relative` must not be absolute, since the / operator would then drop path_.
  fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::vector<std::string> TempDir::list(const fs::path& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_ / relative)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  // A missing file reads as an empty string, so check existence separately where that matters.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quenmar::security::testing
