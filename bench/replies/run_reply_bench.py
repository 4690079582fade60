#!/usr/bin/env python3
"""The shell's memory while many hostile kernel replies are read at once, and after.

The real shell runs in the end-to-end tests' private world with hostile_kernel.py as its kernel.
For each kind of reply (--kinds: long, chunked, expanding; see hostile_kernel.py) and each count
(--calls, default 16 and 48), that many get_setup_status calls start together from the page; the
shell's resident memory before the round (idle), its peak during it (VmHWM, reset before each
round), its resident memory 10 s after the last call ended (held) and when it came back within
50 MiB of idle are printed, with how the calls ended (their error texts, counted). Then one honest
reply of 60 MiB of JSON, which must be answered. Goal: peak under idle + 400 MiB, back within
50 MiB of idle within 10 s.

    run_reply_bench.py <the e2e arguments, --kernel left out> [--calls 16,48] [--kinds long,chunked,expanding]
"""
import argparse
import collections
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

CALLS = """const [count, done] = arguments;
const ch = window.__BRELLWYN_CHANNEL__;
Promise.allSettled(Array.from({length: count}, () => ch.invoke("get_setup_status", {}))).then(
  (all) => done(all.map((r) => r.status === "fulfilled" ? "answered" : String(r.reason).slice(0, 120))));"""
PEAK_GOAL = 400
HELD_GOAL = 50
SETTLE = 10.0


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024
    return 0


def load():
    return os.getloadavg()[0]


def run_round(driver, shell, control, kind, calls):
    with open(control, "w") as f:
        f.write("small")
    time.sleep(2)  # the page's own calls of the round before have their small replies
    idle = status(shell, "VmRSS")
    with open(f"/proc/{shell}/clear_refs", "w") as f:
        f.write("5")  # VmHWM starts again from the resident size now
    with open(control, "w") as f:
        f.write(kind)
    start = time.monotonic()
    outcomes = driver.call("POST", f"/session/{driver.session}/execute/async",
                           {"script": CALLS, "args": [calls]}, timeout=900)
    took = time.monotonic() - start
    with open(control, "w") as f:
        f.write("small")
    ended = time.monotonic()
    back = None
    while time.monotonic() - ended < SETTLE:
        if back is None and status(shell, "VmRSS") <= idle + HELD_GOAL:
            back = time.monotonic() - ended
        time.sleep(0.25)
    held = status(shell, "VmRSS")
    peak = status(shell, "VmHWM")
    counted = collections.Counter(re.sub(r"\d{3,}", "N", o) for o in outcomes)
    return {"kind": kind, "calls": calls, "idle": idle, "peak": peak, "held": held, "back": back, "took": took,
            "outcomes": counted, "load": load()}


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "secret-key", "make-release", "release-server", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--calls", default="16,48")
    parser.add_argument("--kinds", default="long,chunked,expanding")
    parser.add_argument("--no-honest", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    control = os.path.abspath(os.path.join(args.out, "hostile-kind"))
    with open(control, "w") as f:
        f.write("small")
    # The release packs a program: a small one that runs the script with this Python. The shell
    # gives its kernel an environment of its own, so the control file's name is written in here.
    args.kernel = os.path.join(args.out, "hostile-kernel")
    script = os.path.abspath(os.path.join(os.path.dirname(__file__), "hostile_kernel.py"))
    with open(args.kernel, "w") as f:
        f.write(f"#!/bin/sh\nBRELLWYN_HOSTILE_CONTROL='{control}' exec '{sys.executable}' '{script}' \"$@\"\n")
    os.chmod(args.kernel, 0o755)
    world = shell_e2e.World(args)
    rounds = []
    try:
        driver, _ = shell_e2e.start_under_webdriver(world, args)
        driver.call("POST", f"/session/{driver.session}/timeouts", {"script": 900000})
        shell_e2e.wait_for("auth.json", lambda: os.path.exists(os.path.join(world.data_dir, "auth.json")), 90)
        shell_e2e.wait_for("the channel", lambda: driver.script("return !!window.__BRELLWYN_CHANNEL__;"), 30)
        shell = next(p for p in shell_e2e.descendants(driver.process.pid)
                     if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(args.shell))
        time.sleep(5)
        for kind in args.kinds.split(","):
            for calls in (int(c) for c in args.calls.split(",")):
                rounds.append(run_round(driver, shell, control, kind, calls))
                print_round(rounds[-1])
        if not args.no_honest:
            rounds.append(run_round(driver, shell, control, "honest", 1))
            print_round(rounds[-1])
    finally:
        world.close()
    print(f"\n| kind | calls | idle MiB | peak MiB (+idle) | held at {SETTLE:.0f} s MiB (+idle) | back within {HELD_GOAL} MiB | "
          f"goal met | load |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rounds:
        met = r["peak"] - r["idle"] < PEAK_GOAL and r["back"] is not None
        if r["kind"] == "honest":
            met = met and r["outcomes"].get("answered") == r["calls"]
        back = f"{r['back']:.1f} s" if r["back"] is not None else "no"
        print(f"| {r['kind']} | {r['calls']} | {r['idle']} | {r['peak']} ({r['peak'] - r['idle']:+d}) | "
              f"{r['held']} ({r['held'] - r['idle']:+d}) | {back} | {'yes' if met else 'no'} | {r['load']:.0f} |")
    print(f"goal: peak under idle + {PEAK_GOAL} MiB, back within {HELD_GOAL} MiB of idle within {SETTLE:.0f} s; "
          "the honest reply answered")
    return 0


def print_round(r):
    back = f"{r['back']:.1f} s" if r["back"] is not None else f"not within {SETTLE:.0f} s"
    print(f"{r['calls']} x {r['kind']}: idle {r['idle']} MiB, peak {r['peak']} MiB, held {r['held']} MiB after "
          f"{SETTLE:.0f} s, back within {HELD_GOAL} MiB: {back}; calls took {r['took']:.1f} s; load {r['load']:.0f}",
          flush=True)
    for text, count in r["outcomes"].most_common():
        print(f"  {count:3d} x {text}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
