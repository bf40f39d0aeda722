// Whether hashing from a memory map beats reading into a buffer on this machine: every file of
// the scan benchmark's folder hashed with SHA-256 on as many threads as there are cores, largest
// first, by 128 KiB reads and by mapped windows, in turn.
//   hash_read_vs_map FOLDER [ROUNDS]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;
  std::size_t size;
};

enum class Way { Read, MapWindows, MapWhole };

double hash_all(const std::vector<File>& files, Way way) {
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(128 * 1024);
      EVP_MD_CTX* context = EVP_MD_CTX_new();
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        const int fd = ::open(files[i].path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        const std::size_t size = files[i].size;
        if (way == Way::Read) {
          for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
        } else {
          const std::size_t window = way == Way::MapWindows ? std::size_t{16} << 20 : std::max<std::size_t>(size, 1);
          for (std::size_t offset = 0; offset < size; offset += window) {
            const std::size_t length = std::min(window, size - offset);
            void* mapped =
                ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
            if (mapped == MAP_FAILED) break;
            EVP_DigestUpdate(context, mapped, length);
            ::munmap(mapped, length);
          }
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        ::close(fd);
      }
      EVP_MD_CTX_free(context);
    });
  }
  for (auto& thread : threads) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hash_read_vs_map FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<File> files;
  std::size_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().string(), static_cast<std::size_t>(entry.file_size())});
    total += files.back().size;
  }
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.size > b.size; });
  (void)hash_all(files, Way::Read);  // into the page cache
  std::printf("%zu files, %.2f GiB; seconds per round\n", files.size(), static_cast<double>(total) / (1 << 30));
  for (int round = 1; round <= rounds; ++round) {
    const double read = hash_all(files, Way::Read);
    const double windows = hash_all(files, Way::MapWindows);
    const double whole = hash_all(files, Way::MapWhole);
    double load = 0;
    if (std::FILE* average = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(average, "%lf", &load) != 1) load = 0;
      std::fclose(average);
    }
    std::printf(
        "round %d: read 128 KiB %.3f, map 16 MiB windows %.3f, map whole files %.3f; map/read %.2f %.2f; load %.1f\n",
        round, read, windows, whole, windows / read, whole / read, load);
  }
  return 0;
}
