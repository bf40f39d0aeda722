#!/usr/bin/env python3
"""How long the headless launcher takes to refuse one command line far over the size limit and
answer the call after it.

    bench/channel.py [BUILD_DIR] [MIB] [RUNS]

BUILD_DIR (default build/test) must hold quenmar-launcher-headless. The line is MIB MiB
(default 1024) of one letter, sent as fast as the pipe takes it, then a newline and a
get_log_directory call. Prints, per run, the seconds from the first byte sent to the refusal and
to the next call's answer, and the median of the latter."""
import os, statistics, subprocess, sys, tempfile, threading, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/test"))
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
program = os.path.join(build, "launcher/quenmar-launcher-headless")

def one_run():
    with tempfile.TemporaryDirectory(prefix="quenmar-channel-bench-") as home:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_RUNTIME_DIR": os.path.join(home, "run")}
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        launcher = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, env=env)
        # Start-up is not part of the figure: wait for the first answer.
        launcher.stdin.write(b'{"id":0,"cmd":"get_log_directory"}\n')
        launcher.stdin.flush()
        launcher.stdout.readline()
        block = b"a" * (1 << 20)

        def send():
            for _ in range(mib):
                launcher.stdin.write(block)
            launcher.stdin.write(b'\n{"id":1,"cmd":"get_log_directory"}\n')
            launcher.stdin.close()

        start = time.monotonic()
        writer = threading.Thread(target=send)
        writer.start()
        refusal = launcher.stdout.readline()
        refused = time.monotonic() - start
        answer = launcher.stdout.readline()
        answered = time.monotonic() - start
        writer.join()
        launcher.wait()
        if b"longer than" not in refusal or b'"id":1' not in answer:
            sys.exit(f"unexpected output: {refusal[:200]!r} {answer[:200]!r}")
        return refused, answered

times = []
for run in range(runs):
    refused, answered = one_run()
    print(f"run {run + 1}: {mib} MiB line refused after {refused:.2f} s, next call answered after {answered:.2f} s")
    times.append(answered)
print(f"median: {statistics.median(times):.2f} s ({mib / statistics.median(times):.0f} MiB/s)")
