#!/usr/bin/env python3
"""The headless launcher timed from outside, each figure as a ratio against a reference taken in
the same round, so that what other work does to the machine's speed cancels out.

    bench/driver.py scan    [--build DIR] [--peers DIR] [--files N ...] [--rounds R]
    bench/driver.py startup [--build DIR] [--files N ...] [--rounds R]
    bench/driver.py mods    [--build DIR] [--calls C] [--rounds R]
    bench/driver.py memory  [--build DIR] [--peers DIR] [--files N ...] [--scans S]

--build may name several builds: each round then runs them in turn (A B A B), each against its
own reference run right after it. Every figure counts the cores this process may use (its
affinity: `taskset -c 6,7 bench/driver.py ...` gives the launcher two), not the machine's.

scan: a game folder of N small files (1 KiB each in folders of 500, plus the three programs)
scanned through `start_scan` with a warm cache, against `find FOLDER -printf '%s %T@ %p\\n'`
over the same folder. The manifest comes from the stand-in community server and selects every
file; each round is a fresh launcher that scans once to fill its cache, then times one warm scan
(with its N scan-progress events) against one run of find: the wall time and the CPU seconds
(the launcher's from /proc, in clock ticks; find's from its rusage), and the launcher's peak
resident memory during the warm scan above that of a bare launcher (one that has answered
get_launcher_snapshot), over N.

memory: one launcher scans once to fill its cache, then S warm scans (default 10) in a row; the
resident memory after each (once it has stopped moving after the answer), and the last against
the first.

startup: a home whose scan-cache.json holds N entries against the same home without the file:
from starting the launcher to the answer of its first command (get_launcher_snapshot), and the
launcher's peak resident memory once the cache is in (after a reset_scan_cache, which waits for
it), whose difference over N is the memory per entry.

mods: one launcher with a configured game folder; C calls of get_mods and C calls of
get_launcher_snapshot in turn, the median of each.

BUILD_DIR (default build/test) must be a test-endpoints build with the headless launcher;
--peers names the build whose stand-in server and signing tool the scan uses (default: the first
BUILD_DIR). Folders are generated under /tmp/quenmar-driver-bench (or $QUENMAR_BENCH_WORK) and
kept. Every round prints the load average; the summary gives min, median and max of the ratios."""
import argparse, contextlib, hashlib, json, os, resource, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.environ.get("QUENMAR_BENCH_WORK", "/tmp/quenmar-driver-bench")


def load():
    return open("/proc/loadavg").read().split()[0]


def cores():
    """The cores this process (and what it starts) may run on."""
    return len(os.sched_getaffinity(0))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def game_folder(count):
    folder = os.path.join(WORK, f"game-{count}")
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    for name in ("gta_sa.exe", "samp.exe", "samp.dll"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"MZ" + name.encode() * 400)
    for i in range(count):
        sub = os.path.join(folder, "data", f"d{i // 500:03d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{i:06d}.dat"), "wb") as f:
            f.write(os.urandom(1024))
    open(done, "w").close()
    return folder


class Launcher:
    def __init__(self, build, home, env=None):
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_DATA_HOME=os.path.join(home, ".local/share"), **(env or {}))
        self.started = time.monotonic()
        self.process = subprocess.Popen([os.path.join(build, "launcher/quenmar-launcher-headless")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=environment)
        self.next_id = 1
        self.events = 0

    def call(self, command, args=None):
        ident = self.next_id
        self.next_id += 1
        line = json.dumps({"id": ident, "cmd": command, "args": args or {}}) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        for raw in self.process.stdout:
            # Events are only counted: parsing each of them here would time this script.
            if raw.startswith(b'{"event":'):
                self.events += 1
                continue
            message = json.loads(raw)
            if message.get("id") == ident:
                if "ok" not in message:
                    sys.exit(f"{command} failed: {message}")
                return message["ok"]
        sys.exit(f"{command}: the launcher ended")

    def status_kib(self, key):
        for line in open(f"/proc/{self.process.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])
        return 0

    def peak_kib(self):
        """The launcher's peak resident memory so far (or since reset_peak), in KiB."""
        return self.status_kib("VmHWM")

    def resident_kib(self):
        return self.status_kib("VmRSS")

    def settled_resident_kib(self):
        """The resident memory once it has stopped moving (what the launcher frees after an answer
        is freed on its pool), sampled every 50 ms for at most 3 s."""
        last = self.resident_kib()
        for _ in range(60):
            time.sleep(0.05)
            now = self.resident_kib()
            if now == last:
                break
            last = now
        return last

    def reset_peak(self):
        """The peak starts again from what is resident now."""
        with open(f"/proc/{self.process.pid}/clear_refs", "w") as f:
            f.write("5")

    def cpu_seconds(self):
        """User and system CPU seconds of the launcher so far, all its threads, ended ones too."""
        fields = open(f"/proc/{self.process.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def finish(self):
        self.process.stdin.close()
        self.process.wait()


def new_home(installation=None):
    home = tempfile.mkdtemp(prefix="quenmar-bench-home-")
    data = os.path.join(home, ".config", "es.quenmarworld.launcher")
    os.makedirs(data)
    if installation:
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"installation": installation}, f)
    return home, data


def timed(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def summary(name, ratios, unit="x"):
    print(f"{name}: ratio min {min(ratios):.2f}{unit}, median {statistics.median(ratios):.2f}{unit}, "
          f"max {max(ratios):.2f}{unit} over {len(ratios)} rounds", flush=True)


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def security_server(peers, work, programs):
    """The stand-in community server publishing a manifest that selects every file and requires
    the three programs as they are in `programs` (the same in every generated folder)."""
    now = int(time.time())
    stamp = lambda t: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
    rules = [{"id": "official." + n.replace(".", "-"), "action": "REQUIRE",
              "sha256": digest(os.path.join(programs, n)), "expectedPath": n}
             for n in ("gta_sa.exe", "samp.exe", "samp.dll")]
    document = {"schemaVersion": 1, "manifestVersion": 1, "issuedAt": stamp(now - 60),
                "validUntil": stamp(now + 86400), "minimumLauncherVersion": "1.0.0",
                "scan": {"roots": ["."], "extensions": ["exe", "dll", "asi", "dat"], "maxFileBytes": 1048576,
                         "hashConcurrency": cores(), "alwaysRehash": ["gta_sa.exe", "samp.exe", "samp.dll"],
                         "offlineGraceSeconds": 0},
                "policy": {"rules": rules}}
    path = os.path.join(work, "manifest-document.json")
    with open(path, "w") as f:
        json.dump(document, f)
    envelope = subprocess.run([os.path.join(peers, "tests/peers/sign_document/sign_document"), "--key", "manifest",
                               path], check=True, capture_output=True).stdout
    with open(os.path.join(work, "manifest.json"), "wb") as f:
        f.write(envelope.strip())
    with open(os.path.join(work, "script.json"), "w") as f:
        json.dump({"routes": [{"method": "GET", "path": "/api/security/manifest",
                               "response": {"bodyFile": "manifest.json"}}]}, f)
    port_file = os.path.join(work, "address")
    if os.path.exists(port_file):
        os.remove(port_file)
    server = subprocess.Popen([os.path.join(peers, "tests/peers/community_server/quenmar-community-server"),
                               "--script", os.path.join(work, "script.json"), "--port-file", port_file],
                              stdout=subprocess.DEVNULL)
    while not os.path.exists(port_file) or not open(port_file).read().strip():
        time.sleep(0.05)
    return server, open(port_file).read().strip()


@contextlib.contextmanager
def manifest_server(peers, programs):
    """The stand-in server of security_server for the length of a figure; yields its address."""
    work = tempfile.mkdtemp(prefix="quenmar-bench-server-")
    server, base = security_server(peers, work, programs)
    try:
        yield base
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


def bare_peak_kib(build):
    """The peak resident memory of a launcher that has only answered get_launcher_snapshot."""
    home, _ = new_home()
    launcher = Launcher(build, home)
    launcher.call("get_launcher_snapshot")
    peak = launcher.peak_kib()
    launcher.finish()
    shutil.rmtree(home, ignore_errors=True)
    return peak


def bench_scan(builds, peers, counts, rounds):
    with manifest_server(peers, game_folder(counts[0])) as base:
        for count in counts:
            folder = game_folder(count)
            walls = {build: [] for build in builds}
            cpus = {build: [] for build in builds}
            per_file = {build: [] for build in builds}
            for round_ in range(rounds):
                for build in builds:
                    bare = bare_peak_kib(build)
                    home, _ = new_home(folder)
                    launcher = Launcher(build, home, {"QUENMAR_TEST_SERVER": base})
                    first = launcher.call("start_scan")
                    launcher.events = 0
                    launcher.reset_peak()
                    cpu = launcher.cpu_seconds()
                    scan = timed(lambda: launcher.call("start_scan"))
                    scan_cpu = launcher.cpu_seconds() - cpu
                    peak = launcher.peak_kib()
                    events = launcher.events
                    launcher.finish()
                    shutil.rmtree(home, ignore_errors=True)
                    cpu = children_cpu()
                    find = timed(lambda: subprocess.run(["find", folder, "-printf", "%s %T@ %p\\n"],
                                                        stdout=subprocess.DEVNULL, check=True))
                    find_cpu = children_cpu() - cpu
                    walls[build].append(scan / find)
                    cpus[build].append(scan_cpu / max(find_cpu, 1e-6))
                    per_file[build].append((peak - bare) * 1024 / count)
                    print(f"  {count} files, round {round_ + 1}, {build}: warm scan {scan * 1000:.1f} ms "
                          f"({scan_cpu * 1000:.0f} ms CPU, {events} events, state {first['security']['state']}), "
                          f"find {find * 1000:.1f} ms ({find_cpu * 1000:.1f} ms CPU), ratio {scan / find:.2f}, "
                          f"CPU ratio {cpus[build][-1]:.2f}, peak {peak / 1024:.1f} MiB (bare {bare / 1024:.1f} MiB, "
                          f"{per_file[build][-1]:.0f} B a file), load {load()}", flush=True)
            for build in builds:
                summary(f"warm scan / find, {count} files, {build}", walls[build])
                summary(f"warm scan / find, CPU seconds, {count} files, {build}", cpus[build])
                summary(f"warm scan's peak above a bare launcher, {count} files, {build}", per_file[build],
                        " B a file")


def bench_memory(builds, peers, counts, scans):
    with manifest_server(peers, game_folder(counts[0])) as base:
        for count in counts:
            folder = game_folder(count)
            for build in builds:
                home, _ = new_home(folder)
                launcher = Launcher(build, home, {"QUENMAR_TEST_SERVER": base})
                launcher.call("start_scan")
                after = [launcher.settled_resident_kib()]
                for _ in range(scans):
                    launcher.call("start_scan")
                    after.append(launcher.settled_resident_kib())
                launcher.finish()
                shutil.rmtree(home, ignore_errors=True)
                print(f"  {count} files, {build}: resident after the cold scan and each warm scan (MiB): "
                      + ", ".join(f"{kib / 1024:.0f}" for kib in after), flush=True)
                print(f"{scans} warm scans, {count} files, {build}: the last ends at "
                      f"{after[-1] / after[1]:.2f}x of the first", flush=True)


def write_cache(path, count):
    entries = {}
    for i in range(count):
        entries[f"data/d{i // 500:03d}/f{i:06d}.dat"] = {
            "metadata": {"size": 1024, "modifiedUnixMs": 1765000000000 + i, "fileId": 9000000000000000000 + i},
            "manifestVersion": 1, "sha256": f"{i:064x}", "lastVerifiedUnixMs": 1765000000000}
    with open(path, "w") as f:
        json.dump({"entries": dict(sorted(entries.items()))}, f, separators=(",", ":"))


def bench_startup(build, counts, rounds):
    for count in counts:
        home, data = new_home()
        cache = os.path.join(data, "scan-cache.json")
        ratios, per_entry = [], []
        for round_ in range(rounds):
            times, peaks = {}, {}
            for with_cache in (True, False):
                if with_cache:
                    write_cache(cache, count)
                elif os.path.exists(cache):
                    os.remove(cache)
                launcher = Launcher(build, home)
                launcher.call("get_launcher_snapshot")
                times[with_cache] = time.monotonic() - launcher.started
                # The reset takes the cache's lock, so its answer comes once the cache is in
                # (a launcher that reads it after start-up); then the peak memory holds it.
                launcher.call("reset_scan_cache")
                if with_cache:
                    loaded = time.monotonic() - launcher.started
                peaks[with_cache] = launcher.peak_kib()
                launcher.finish()
            ratios.append(times[True] / times[False])
            per_entry.append((peaks[True] - peaks[False]) * 1024 / count)
            print(f"  {count} entries, round {round_ + 1}: first answer {times[True] * 1000:.1f} ms "
                  f"(no cache {times[False] * 1000:.1f} ms), ratio {ratios[-1]:.2f}, cache in after "
                  f"{loaded * 1000:.1f} ms, peak "
                  f"{peaks[True] / 1024:.1f} MiB (no cache {peaks[False] / 1024:.1f} MiB), "
                  f"{per_entry[-1]:.0f} bytes per entry, load {load()}", flush=True)
        summary(f"start with cache / without, {count} entries", ratios)
        summary(f"peak memory per entry, {count} entries", per_entry, " B")
        shutil.rmtree(home, ignore_errors=True)


def bench_mods(builds, calls, rounds):
    # A home each: a launcher holds its profile, and a second one in the same home would end.
    homes = {build: new_home(game_folder(1000))[0] for build in builds}
    launchers = {build: Launcher(build, homes[build]) for build in builds}
    for launcher in launchers.values():
        launcher.call("get_mods")
    ratios = {build: [] for build in builds}
    for round_ in range(rounds):
        for build, launcher in launchers.items():
            mods, snapshot = [], []
            for _ in range(calls):
                mods.append(timed(lambda: launcher.call("get_mods")))
                snapshot.append(timed(lambda: launcher.call("get_launcher_snapshot")))
            m, s = statistics.median(mods), statistics.median(snapshot)
            ratios[build].append(m / s)
            print(f"  round {round_ + 1}, {build}: get_mods median {m * 1000:.3f} ms, get_launcher_snapshot median "
                  f"{s * 1000:.3f} ms, ratio {m / s:.2f}, {len(os.listdir('/proc'))} /proc entries, load {load()}",
                  flush=True)
    for launcher in launchers.values():
        launcher.finish()
    for home in homes.values():
        shutil.rmtree(home, ignore_errors=True)
    for build in builds:
        summary(f"get_mods / get_launcher_snapshot, {build}", ratios[build])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["scan", "startup", "mods", "memory"])
    parser.add_argument("--build", nargs="+", default=[os.path.join(ROOT, "build/test")])
    parser.add_argument("--files", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--peers", help="build folder of the stand-in server and the signing tool (default: --build)")
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scans", type=int, default=10)
    options = parser.parse_args()
    builds = [os.path.abspath(build) for build in options.build]
    peers = os.path.abspath(options.peers or options.build[0])
    os.makedirs(WORK, exist_ok=True)
    print(f"{options.what}: {', '.join(builds)}, {cores()} usable cores of {os.cpu_count()}, load {load()}",
          flush=True)
    if options.what == "scan":
        bench_scan(builds, peers, options.files, options.rounds)
    elif options.what == "memory":
        bench_memory(builds, peers, options.files, options.scans)
    elif options.what == "startup":
        for build in builds:
            bench_startup(build, options.files, options.rounds)
    else:
        bench_mods(builds, options.calls, options.rounds)


if __name__ == "__main__":
    main()
