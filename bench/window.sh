#!/bin/sh
# Starts the launcher's real window several times on a private Xvfb display and prints the
# medians of the time to the painted dashboard and of the process tree's PSS 10 s after start.
#   bench/window.sh [RUNS] [window_bench options...]
# Options (see window_bench.cpp): --cache viewer|browser|web, --accel never|on-demand|always,
# --page-cache. Without options the launcher's own settings are measured.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENMAR_BENCH_BUILD:-$root/build/bench-window}
runs=${1:-5}
[ $# -gt 0 ] && shift
command -v Xvfb >/dev/null || { echo "window.sh: Xvfb is needed" >&2; exit 1; }
if [ ! -x "$build/bench/window_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENMAR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target window_bench -j4 >/dev/null
fi

work=$(mktemp -d /tmp/quenmar-window-bench.XXXXXX)
fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT INT TERM
read -r display <"$fifo"

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  home="$work/home-$i"
  mkdir -p "$home"
  # A fresh home each time: no web view data, settings or caches from an earlier run.
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    DISPLAY=":$display" WAYLAND_DISPLAY= "$build/bench/window_bench" "$@" | tee -a "$work/runs"
done

median() {
  sed -n "s/.*$1=\([0-9-]*\).*/\1/p" "$work/runs" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
echo "median over $runs runs: painted after $(median painted_ms) ms, tree PSS $(( $(median pss_kb) / 1024 )) MiB"
