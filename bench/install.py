#!/usr/bin/env python3
"""Installing a generated game package of about 1 GiB from the stand-in downloads server over
loopback, against curl fetching the same objects with the same parallelism (12) into a folder.

    bench/install.py [BUILD_DIR] [WORK_DIR]

BUILD_DIR (default build/test) must hold the headless launcher, the stand-in server and the
signing tool of a test-endpoints build. WORK_DIR (default /tmp/quenmar-install-bench) keeps the
generated objects between runs. Prints both times and the ratio of the throughputs."""
import hashlib, json, os, shutil, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/test"))
work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/quenmar-install-bench"
objects = os.path.join(work, "objetos")
COUNT, SIZE = 300, 3_579_139  # 300 objects, about 1 GiB in all

def generate():
    os.makedirs(objects, exist_ok=True)
    listing = os.path.join(work, "files.json")
    if os.path.exists(listing):
        return json.load(open(listing))
    files = []
    for i in range(COUNT):
        name = ["gta_sa.exe", "samp.exe", "samp.dll"][i] if i < 3 else f"data/f{i:03d}.dat"
        content = (b"MZ" if i < 3 else b"") + os.urandom(SIZE - (2 if i < 3 else 0))
        digest = hashlib.sha256(content).hexdigest()
        with open(os.path.join(objects, digest), "wb") as f:
            f.write(content)
        files.append({"path": name, "size": len(content), "sha256": digest})
    json.dump(files, open(listing, "w"))
    return files

files = generate()
total = sum(f["size"] for f in files)
manifest = {"schemaVersion": 1, "packageVersion": 1, "issuedAt": "2026-12-01T00:00:00Z",
            "name": "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7", "runtimeFiles": [], "files": files}
with open(os.path.join(work, "juego-document.json"), "w") as f:
    json.dump(manifest, f)
envelope = subprocess.run([os.path.join(build, "tests/peers/sign_document/sign_document"), "--key", "package",
                           os.path.join(work, "juego-document.json")], check=True, capture_output=True).stdout
with open(os.path.join(work, "juego.json"), "wb") as f:
    f.write(envelope.strip())
routes = [{"method": "GET", "path": "/juego/juego.json", "response": {"bodyFile": "juego.json"}}]
routes += [{"method": "GET", "path": "/juego/objetos/" + f["sha256"],
            "response": {"bodyFile": "objetos/" + f["sha256"]}} for f in files]
with open(os.path.join(work, "script.json"), "w") as f:
    json.dump({"routes": routes}, f)

port_file = os.path.join(work, "address")
if os.path.exists(port_file):
    os.remove(port_file)
server = subprocess.Popen([os.path.join(build, "tests/peers/community_server/quenmar-community-server"),
                           "--script", os.path.join(work, "script.json"), "--port-file", port_file],
                          stdout=subprocess.DEVNULL)
try:
    while not os.path.exists(port_file) or not open(port_file).read().strip():
        time.sleep(0.05)
    base = open(port_file).read().strip()
    ca = os.path.join(root, "tests/peers/certs/ca.pem")

    # curl: the same objects, 12 at a time, into a folder.
    target = os.path.join(work, "curl")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    start = time.monotonic()
    # One curl process with --parallel, so that neither side pays a process or a handshake per object.
    config = "".join(f'url = "{base}/juego/objetos/{f["sha256"]}"\noutput = "{target}/{f["sha256"]}"\n' for f in files)
    subprocess.run(["curl", "-sS", "--fail", "--parallel", "--parallel-max", "12", "--cacert", ca, "--config", "-"],
                   input=config.encode(), check=True)
    curl_seconds = time.monotonic() - start

    # The launcher: install_game_package into a new folder of a fresh home.
    home = tempfile.mkdtemp(prefix="quenmar-bench-home-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), QUENMAR_TEST_SERVER=base)
    game = os.path.join(work, "install")
    shutil.rmtree(game, ignore_errors=True)
    launcher = subprocess.Popen([os.path.join(build, "launcher/quenmar-launcher-headless")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    start = time.monotonic()
    launcher.stdin.write((json.dumps({"id": 1, "cmd": "install_game_package", "args": {"target": game}}) + "\n").encode())
    launcher.stdin.flush()
    answer = None
    for line in launcher.stdout:
        message = json.loads(line)
        if message.get("id") == 1:
            answer = message
            break
    install_seconds = time.monotonic() - start
    launcher.stdin.close()
    launcher.wait()
    shutil.rmtree(home, ignore_errors=True)
    if not answer or "ok" not in answer:
        sys.exit(f"install failed: {answer}")
    state = answer["ok"]["snapshot"]["state"]
finally:
    server.terminate()
    server.wait()

mib = total / 1048576
print(f"package: {len(files)} objects, {mib:.0f} MiB")
print(f"curl (12 at a time):  {curl_seconds:.2f} s, {mib / curl_seconds:.0f} MiB/s")
print(f"install (verified: {state}): {install_seconds:.2f} s, {mib / install_seconds:.0f} MiB/s")
print(f"install throughput / curl throughput: {curl_seconds / install_seconds:.2f}")
