#!/bin/sh
# Builds the package inspection benchmark (optimised) and runs it on the generated folder.
#   bench/inspect.sh [FOLDER] [RUNS]
# FOLDER (default: /tmp/quenmar-scan-bench, the scan benchmark's) is filled with about 2.3 GiB
# on the first run and reused afterwards.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
folder=${1:-/tmp/quenmar-scan-bench}
runs=${2:-3}
for tool in sha256sum xargs; do
  command -v "$tool" >/dev/null || { echo "inspect.sh: $tool is needed" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENMAR_BUILD_TESTS=OFF \
  -DQUENMAR_EMBED_WEB=OFF -DQUENMAR_BUILD_GTK=OFF >/dev/null
cmake --build "$build" --target inspect_bench -j4 >/dev/null
exec "$build/bench/inspect_bench" "$folder" --runs "$runs"
