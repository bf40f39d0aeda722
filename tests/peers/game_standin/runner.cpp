// The stand-in runner of Windows programs: `quenmar-standin-runner <program> [arguments...]`.
//
// A stand-in Windows program is a file that begins with a 64-byte header whose first two bytes
// are "MZ", followed by the image of a program of this machine (standin.hpp writes them). The
// runner loads that image and executes it in its own process, as wine runs a Windows program,
// so the process keeps the id (and the QUENMAR_WINDOWS_IMAGE mark) it was started with, and
// the program sees the Windows program's path as its argv[0].
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quenmar-standin-runner <program> [arguments...]\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 127;
  }
  std::vector<char> bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  ::close(fd);
  constexpr std::size_t kHeader = 64;
  if (bytes.size() <= kHeader || bytes[0] != 'M' || bytes[1] != 'Z') {
    std::fprintf(stderr, "%s: not a stand-in Windows program\n", argv[1]);
    return 126;
  }
  std::string name = std::string(argv[1]);
  name = name.substr(name.find_last_of('/') + 1);
  int image = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (image < 0) return 126;
  const char* at = bytes.data() + kHeader;
  std::size_t left = bytes.size() - kHeader;
  while (left > 0) {
    ssize_t put = ::write(image, at, left);
    if (put <= 0) return 126;
    at += put;
    left -= static_cast<std::size_t>(put);
  }
  ::fexecve(image, argv + 1, environ);
  std::perror("fexecve");
  return 126;
}
