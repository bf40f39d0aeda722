#!/bin/sh
# Builds the scan benchmark (optimised) and runs it on a generated folder.
#   bench/scan.sh [FOLDER] [RUNS]
# FOLDER (default: /tmp/quenmar-scan-bench) is filled with about 2.3 GiB on the first run and
# reused afterwards; delete it to start over.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
folder=${1:-/tmp/quenmar-scan-bench}
runs=${2:-5}
for tool in openssl sha256sum xargs; do
  command -v "$tool" >/dev/null || { echo "scan.sh: $tool is needed" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENMAR_BUILD_TESTS=OFF \
  -DQUENMAR_EMBED_WEB=OFF -DQUENMAR_BUILD_GTK=OFF >/dev/null
cmake --build "$build" --target scan_bench -j4 >/dev/null
exec "$build/bench/scan_bench" "$folder" --runs "$runs"
