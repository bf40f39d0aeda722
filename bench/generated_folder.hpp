// The generated game folder the benchmarks share: about 2.3 GiB shaped like a modded game
// installation. Created on the first run of a benchmark and reused afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

struct Layout {
  std::string relative;
  std::uint64_t size;
  bool pe;
};

// A folder shaped like a modded game installation: thousands of small and medium data files
// over a few dozen folders, a handful of big archives, some libraries, and the three programs
// that every scan hashes again.
inline std::vector<Layout> folder_layout() {
  std::vector<Layout> files;
  std::mt19937_64 random(20251215);
  const char* folders[] = {"data", "data/maps", "data/paths", "models", "models/generic", "models/coll", "audio/sfx",
                           "audio/streams", "anim", "text", "modloader", "modloader/cars", "modloader/skins",
                           "modloader/maps", "modloader/hud", "cleo", "movies", "scm"};
  const char* extensions[] = {"dat", "txd", "dff", "ipl", "ide", "col", "ifp"};
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t size;
    int bucket = static_cast<int>(random() % 10);
    if (bucket < 6) {
      size = 4 * KiB + random() % (60 * KiB);
    } else if (bucket < 9) {
      size = 64 * KiB + random() % (960 * KiB);
    } else {
      size = MiB + random() % (3 * MiB);
    }
    std::string folder = folders[random() % std::size(folders)];
    files.push_back({fmt::format("{}/file{:04}.{}", folder, i, extensions[random() % std::size(extensions)]), size,
                     false});
  }
  for (int i = 0; i < 4; ++i) files.push_back({fmt::format("models/archive{}.img", i), 256 * MiB, false});
  for (int i = 0; i < 24; ++i) files.push_back({fmt::format("modloader/plugin{:02}.dll", i), 512 * KiB, true});
  files.push_back({"gta_sa.exe", 4 * MiB, true});
  files.push_back({"samp.exe", 512 * KiB, true});
  files.push_back({"samp.dll", 2 * MiB, true});
  return files;
}

inline void generate(const fs::path& folder) {
  std::string image;
  {
    std::ifstream in(fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe/no-version-x64.dll",
                     std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::vector<std::uint64_t> buffer(MiB / 8);
  std::uint64_t total = 0;
  for (const auto& file : folder_layout()) {
    fs::path path = folder / file.relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::uint64_t left = file.size;
    if (file.pe) {
      out.write(image.data(), static_cast<std::streamsize>(image.size()));
      left -= image.size();
    }
    while (left > 0) {
      for (auto& word : buffer) {  // xorshift64*: every file different, no two pieces alike
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        word = state * 0x2545F4914F6CDD1DULL;
      }
      std::uint64_t piece = std::min<std::uint64_t>(left, MiB);
      out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(piece));
      left -= piece;
    }
    total += file.size;
  }
  std::ofstream(folder / ".complete") << total << "\n";
}

// Generates the folder unless a complete one is there already.
inline void ensure_generated(const fs::path& folder) {
  if (fs::exists(folder / ".complete")) return;
  fmt::print(stderr, "generating {} ...\n", folder.string());
  fs::remove_all(folder);
  generate(folder);
}
