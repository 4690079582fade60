#!/usr/bin/env python3
"""The shell's memory while many long kernel replies are read at once.

The real shell runs in the end-to-end tests' private world with hostile_kernel.py as its kernel:
every route but the wizard's answers with a reply of about 64 MiB that arrives slowly. From the
page, --calls get_setup_status calls start together; once all have answered, the shell's peak
resident memory (VmHWM) is printed beside its resident memory before the calls, with how the calls
ended (their error texts, counted).

    run_reply_bench.py <the e2e arguments, --kernel left out> [--calls 48]
"""
import argparse
import collections
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

CALLS = """const [count, done] = arguments;
const ch = window.__BRELLWYN_CHANNEL__;
Promise.allSettled(Array.from({length: count}, () => ch.invoke("get_setup_status", {}))).then(
  (all) => done(all.map((r) => r.status === "fulfilled" ? "answered" : String(r.reason).slice(0, 120))));"""


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024
    return 0


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "secret-key", "make-release", "release-server", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--calls", type=int, default=48)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    # The release packs a program: a small one that runs the script with this Python.
    args.kernel = os.path.join(args.out, "hostile-kernel")
    with open(args.kernel, "w") as f:
        f.write(f"#!/bin/sh\nexec '{sys.executable}' '{os.path.abspath(os.path.join(os.path.dirname(__file__), 'hostile_kernel.py'))}' \"$@\"\n")
    os.chmod(args.kernel, 0o755)
    world = shell_e2e.World(args)
    try:
        driver, _ = shell_e2e.start_under_webdriver(world, args)
        driver.call("POST", f"/session/{driver.session}/timeouts", {"script": 600000})
        shell_e2e.wait_for("auth.json", lambda: os.path.exists(os.path.join(world.data_dir, "auth.json")), 90)
        shell_e2e.wait_for("the channel", lambda: driver.script("return !!window.__BRELLWYN_CHANNEL__;"), 30)
        shell = next(p for p in shell_e2e.descendants(driver.process.pid)
                     if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(args.shell))
        before = status(shell, "VmRSS")
        peak_before = status(shell, "VmHWM")
        outcomes = driver.call("POST", f"/session/{driver.session}/execute/async",
                               {"script": CALLS, "args": [args.calls]}, timeout=600)
        peak = status(shell, "VmHWM")
        after = status(shell, "VmRSS")
    finally:
        world.close()
    counted = collections.Counter(re.sub(r"\d{3,}", "N", o) for o in outcomes)
    print(f"{args.calls} concurrent get_setup_status calls, each answered with a long reply")
    print(f"  shell RSS before: {before} MiB (peak so far {peak_before} MiB); peak (VmHWM) after the calls: {peak} MiB;"
          f" RSS after: {after} MiB")
    for text, count in counted.most_common():
        print(f"  {count:3d} x {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
