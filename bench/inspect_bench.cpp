// Benchmark of the package inspection on the generated folder: a full inspection (every file
// hashed, as `get_game_package` with `full` true), one with the verification cache the full one
// left (files above 8 MiB taken from the cache, the rest hashed, as a routine check), and the
// same files hashed by `sha256sum` on every core. Prints median times and the ratios between
// them, all from one run.
//
//   inspect_bench FOLDER [--runs N]
//
// FOLDER is the scan benchmark's folder, generated on the first run (about 2.3 GiB). Every file
// is read once before timing, so all figures are of files in the page cache.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quenmar/launcher/game_package/inspect.hpp"
#include "quenmar/security/file_services.hpp"

#include "generated_folder.hpp"
#include "timing.hpp"

using namespace quenmar::launcher::game_package;
using bench::median;
using bench::seconds;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: inspect_bench FOLDER [--runs N]\n";
    return 2;
  }
  fs::path folder = fs::absolute(argv[1]);
  int runs = 3;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  ensure_generated(folder);

  // The package manifest of the folder as it is: every file with its digest. Computing them
  // reads every file once, which also puts it in the page cache.
  PackageManifest manifest;
  manifest.schema_version = 1;
  manifest.package_version = 1;
  manifest.name = "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7";
  std::uint64_t bytes = 0;
  for (const auto& file : folder_layout()) {
    auto digest = quenmar::security::hash_file_with_retry(folder / file.relative);
    if (!digest) {
      std::cerr << digest.error().to_string() << "\n";
      return 1;
    }
    manifest.files.push_back(PackageFile{file.relative, file.size, *digest});
    bytes += file.size;
  }
  const fs::path work = folder.parent_path() / (folder.filename().string() + ".inspect");
  fs::create_directories(work);
  const fs::path cache = work / "verify-cache.json";

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::uint64_t> shard_bytes(cores, 0);
  {
    std::vector<const PackageFile*> by_size;
    for (const auto& f : manifest.files) by_size.push_back(&f);
    std::stable_sort(by_size.begin(), by_size.end(), [](auto* a, auto* b) { return a->size > b->size; });
    std::vector<std::ofstream> shards;
    for (unsigned i = 0; i < cores; ++i) shards.emplace_back(work / fmt::format("part{}", i));
    for (auto* f : by_size) {
      auto least = std::min_element(shard_bytes.begin(), shard_bytes.end()) - shard_bytes.begin();
      shard_bytes[least] += f->size;
      shards[least] << (folder / f->path).string() << "\n";
    }
  }
  // One process per core with an equal share of the bytes: one per file would time start-ups.
  const std::string sha256sum = fmt::format(
      "sh -c 'for list in \"{}\"/part*; do xargs -a \"$list\" -d \"\\n\" sha256sum > /dev/null & done; wait'",
      work.string());

  std::vector<double> full, warm, tool;
  PackageInspection last;
  bool clean = true;
  for (int i = 0; i < runs; ++i) {
    fs::remove(cache);
    full.push_back(seconds([&] { last = inspect_installation_blocking(folder, manifest, cache, "", true).value(); }));
    clean = clean && last.missing.empty() && last.modified.empty() && last.extras.size() == 1;  // ".complete"
    warm.push_back(seconds([&] { last = inspect_installation_blocking(folder, manifest, cache, "", false).value(); }));
    clean = clean && last.missing.empty() && last.modified.empty();
    tool.push_back(seconds([&] { (void)std::system(sha256sum.c_str()); }));
  }

  const double gib = static_cast<double>(bytes) / (1024.0 * MiB);
  auto line = [&](const char* name, double t) {
    fmt::print("{:<40} {:8.1f} ms  {:6.2f} GiB/s\n", name, t * 1000, gib / t);
  };
  fmt::print("folder: {} files, {:.2f} GiB; {} cores; median of {} runs{}\n", last.file_count, gib, cores, runs,
             clean ? "" : "; THE INSPECTION FOUND DIFFERENCES");
  line("full inspection (every file hashed)", median(full));
  line("inspection with a warm cache", median(warm));
  line("sha256sum, parallel", median(tool));
  fmt::print("full inspection speed / sha256sum speed: {:.2f}\n", median(tool) / median(full));
  fmt::print("warm inspection speed-up over a full one: {:.2f}x\n", median(full) / median(warm));
  return 0;
}
