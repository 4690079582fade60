#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the page's first channel call, and idle memory (RSS and
PSS of the program and of WebKit's processes), for the shell and for a bare WebKitGTK program that
shows the same page from a custom scheme. Runs both, alternating, under one Xvfb with a private
D-Bus that starts nothing, and prints the medians and the shell/bare ratios."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

MARKER = b"[bench] first page call"


def free_display():
    for n in range(140, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def start_xvfb():
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return xvfb, f":{n}"
        time.sleep(0.05)
    raise RuntimeError("Xvfb did not start")


def start_private_bus(folder):
    # No <servicedir>: nothing is started on demand (a portal would stall WebKit's start).
    config = os.path.join(folder, "session.conf")
    with open(config, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={folder}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""")
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address", f"--config-file={config}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    return bus, address


def memory_of(pid):
    """(name, rss_kib, pss_kib) for the process and each descendant."""
    rows = []
    for p in [pid] + shell_e2e.descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            values = {}
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    parts = line.split()
                    if parts and parts[0] in ("Rss:", "Pss:"):
                        values[parts[0]] = int(parts[1])
            rows.append((name, values.get("Rss:", 0), values.get("Pss:", 0)))
        except OSError:
            continue
    return rows


def one_run(program, display, bus_address, idle_seconds):
    home = tempfile.mkdtemp(prefix="brellwyn-bench-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update({"DISPLAY": display, "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": bus_address, "NO_AT_BRIDGE": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    start = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    elapsed = None
    try:
        deadline = start + 60
        buffer = b""
        os.set_blocking(process.stderr.fileno(), False)
        while time.monotonic() < deadline and elapsed is None:
            chunk = process.stderr.read()
            if chunk:
                buffer += chunk
                if MARKER in buffer:
                    elapsed = time.monotonic() - start
                    break
            elif process.poll() is not None:
                break
            time.sleep(0.002)
        if elapsed is None:
            raise RuntimeError(f"{program} showed no first page call; stderr: {buffer[-2000:]!r}")
        time.sleep(idle_seconds)
        rows = memory_of(process.pid)
    finally:
        shell_e2e.kill_group(process)
        shutil.rmtree(home, ignore_errors=True)
    return elapsed, rows


def summarise(rows):
    own = [r for r in rows if not r[0].startswith("WebKit")]
    webkit = [r for r in rows if r[0].startswith("WebKit")]
    return {"ui_rss": sum(r[1] for r in own), "ui_pss": sum(r[2] for r in own),
            "webkit_rss": sum(r[1] for r in webkit), "webkit_pss": sum(r[2] for r in webkit)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=3.0)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="brellwyn-bench-bus-")
    xvfb, display = start_xvfb()
    bus, address = start_private_bus(folder)
    results = {"shell": [], "bare": []}
    try:
        for _ in range(args.runs):
            for name, program in (("shell", args.shell), ("bare", args.bare)):
                elapsed, rows = one_run(program, display, address, args.idle)
                results[name].append((elapsed, summarise(rows)))
    finally:
        bus.terminate()
        xvfb.terminate()
        bus.wait()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)

    medians = {}
    for name, runs in results.items():
        times = [r[0] * 1000 for r in runs]
        memory = {key: statistics.median(r[1][key] for r in runs) / 1024 for key in runs[0][1]}
        medians[name] = (statistics.median(times), memory)
        print(f"{name:5}: first page call median {medians[name][0]:7.1f} ms (runs: "
              + ", ".join(f"{t:.0f}" for t in times) + ")")
        print(f"       idle memory MiB: own process RSS {memory['ui_rss']:.1f} PSS {memory['ui_pss']:.1f}; "
              f"WebKit processes RSS {memory['webkit_rss']:.1f} PSS {memory['webkit_pss']:.1f}")
    ratio = medians["shell"][0] / medians["bare"][0]
    total = lambda m: m[1]["ui_pss"] + m[1]["webkit_pss"]
    print(f"ratio shell/bare: time {ratio:.3f} (goal <= 1.2), total PSS {total(medians['shell']) / total(medians['bare']):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
