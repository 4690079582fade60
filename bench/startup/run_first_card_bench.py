#!/usr/bin/env python3
"""Start to the first card row painted, with the kernel pack installed and demo mode on: the shell
against a bare WebKitGTK program that shows the same embedded page and answers its calls from
canned replies (the dev-kernel's own answers, fetched once). Both carry the same page script, which
reports the first card row once a frame with it has been painted. Runs them in pairs, alternating
which goes first, in the end-to-end tests' private world (Xvfb, private bus, local release server,
the dev-kernel as the kernel), and prints the medians and the ratio; with --idle, also the memory of
each after that long on the morning surface (the kernel left out: it is the stand-in's). With
--scenarios, instead: the shell alone, started once per way the kernel can fail (and once
normally), with the time to the first frame painted with text and the longest time the window was
blank after it (goal: never over 1 s)."""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

MARKER = b"[bench] first card painted"
KERNEL_NAME = "brellwyn-sideca"  # the dev-kernel's /proc comm (15 characters)
# The dev-kernel as the shell starts it, with the wizard completed: the morning surface.
KERNEL_ENV = {"BRELLWYN_DEV_KERNEL_COMPLETED": "1"}


def canned_replies(kernel):
    """What the page asks on the morning surface, as the dev-kernel answers it."""
    folder = tempfile.mkdtemp(prefix="brellwyn-bench-replies-")
    env = dict(os.environ, **KERNEL_ENV)
    process = subprocess.Popen([kernel, "--db-path", os.path.join(folder, "brellwyn.db"), "--seed-demo"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        line = ""
        while "BRELLWYN_SIDECAR_READY" not in line:
            line = process.stdout.readline()
            if not line:
                raise RuntimeError("the dev-kernel gave no READY line")
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        base, token = f"http://127.0.0.1:{fields['port']}", fields["token"]

        def get(route):
            request = urllib.request.Request(f"{base}/{route}", headers={"X-Brellwyn-Token": token})
            with urllib.request.urlopen(request, timeout=10) as reply:
                return json.loads(reply.read())

        return {
            "get_bootstrap_state": {"phase": "ready", "bytes_downloaded": 0, "bytes_total": None, "error": None,
                                    "attempt": None},
            "get_feature_flags": {"demo_mode": True, "force_wizard": False},
            "get_wizard_state": get("ipc/wizard/state"),
            "get_morning_cards": get("ipc/get_morning_cards"),
            "get_pending_count": get("ipc/get_pending_count"),
            "get_setup_status": get("ipc/setup/status"),
        }
    finally:
        process.kill()
        process.wait()


def memory_kib(pid):
    """RSS, PSS and private memory (KiB) of the program and its descendants, the kernel left out."""
    rss = pss = private = 0
    for p in [pid] + shell_e2e.descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == KERNEL_NAME:
                    continue
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    parts = line.split()
                    if parts and parts[0] == "Rss:":
                        rss += int(parts[1])
                    elif parts and parts[0] == "Pss:":
                        pss += int(parts[1])
                    elif parts and parts[0] in ("Private_Clean:", "Private_Dirty:"):
                        private += int(parts[1])
        except OSError:
            continue
    return rss, pss, private


def end_run(world, process):
    """The program's process group killed, and any kernel of the world still running: the next run
    starts with none."""
    shell_e2e.kill_group(process)
    for pid in world.kernel_pids():
        os.kill(pid, signal.SIGKILL)
    shell_e2e.wait_for("the kernel to end", lambda: not world.kernel_pids(), 10)


def timeline(text, exec_epoch):
    """The page's timeline from its marks: ms from exec to the navigation's start, then ms from that
    start to each later mark."""
    marks = {}
    for line in text.decode(errors="replace").splitlines():
        if line.startswith("[bench] bench_t_"):
            name, _, value = line[len("[bench] bench_t_"):].rpartition("_")
            marks.setdefault(name, float(value))
    if "nav" in marks:
        marks["nav"] -= exec_epoch * 1000
    return marks


def one_run(world, argv, idle):
    log = tempfile.TemporaryFile()
    exec_epoch = time.time()
    start = time.monotonic()
    process = subprocess.Popen(argv, env=world.env, cwd=world.home, stdout=subprocess.DEVNULL, stderr=log,
                               start_new_session=True)
    try:
        deadline = start + 60
        while time.monotonic() < deadline:
            log.seek(0)
            if MARKER in log.read():
                elapsed = time.monotonic() - start
                break
            if process.poll() is not None:
                raise RuntimeError(f"{argv[0]} ended before the first card")
            time.sleep(0.002)
        else:
            log.seek(0)
            raise RuntimeError(f"{argv[0]} painted no card; stderr: {log.read()[-2000:]!r}")
        memory = None
        if idle > 0:
            time.sleep(idle)
            memory = memory_kib(process.pid)
        # The page's other marks came before the first card's, each written as its call came in.
        log.seek(0)
        marks = timeline(log.read(), exec_epoch)
    finally:
        end_run(world, process)
    return elapsed, memory, marks


# The ways a start can go, as the environment of the shell (and so of its kernel) sets them.
# "install error": the release server's address points at a closed port.
SCENARIOS = [
    ("normal start", {}),
    ("kernel never writes READY", {"BRELLWYN_DEV_KERNEL_NO_READY": "1"}),
    ("kernel exits at once", {"BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE": "1"}),
    ("slow wizard route (20 s)", {"BRELLWYN_DEV_KERNEL_FAULTS": "ipc/wizard/state=slow:20000"}),
    ("install error", {"BRELLWYN_E2E_RELEASE_SERVER": "http://127.0.0.1:{closed}"}),
]
BLANK_GOAL_MS = 1000


def one_scenario(world, shell, extra_env, observe):
    """Times (ms from exec) of the first text, the first card, and the blank spans after the first
    text, watched for `observe` seconds."""
    env = dict(world.env)
    closed = shell_e2e.free_port()
    env.update({k: v.format(closed=closed) for k, v in extra_env.items()})
    log = tempfile.TemporaryFile()
    start = time.monotonic()
    process = subprocess.Popen([shell], env=env, cwd=world.home, stdout=subprocess.DEVNULL, stderr=log,
                               start_new_session=True)
    seen = {}
    blanks = []
    blank_since = None
    offset = 0
    try:
        while time.monotonic() < start + observe and process.poll() is None:
            time.sleep(0.002)
            log.seek(offset)
            chunk = log.read()
            now = (time.monotonic() - start) * 1000
            # Whole lines only; a part line is read again at the next look.
            for line in chunk.split(b"\n")[:-1]:
                offset += len(line) + 1
                text = line.decode(errors="replace")
                if not text.startswith("[bench] "):
                    continue
                mark = text[len("[bench] "):]
                if mark == "bench_first_text":
                    seen.setdefault("text", now)
                elif mark == "first card painted":
                    seen.setdefault("card", now)
                elif mark == "bench_blank_start":
                    blank_since = now
                elif mark.startswith("bench_blank_"):
                    blanks.append(int(mark[len("bench_blank_"):]))
                    blank_since = None
        if blank_since is not None:
            blanks.append(int((time.monotonic() - start) * 1000 - blank_since))
    finally:
        end_run(world, process)
    return seen, blanks


def run_scenarios(world, shell, runs, observe):
    print(f"start to the first drawn text, and the longest blank after it (goal <= {BLANK_GOAL_MS} ms), "
          f"{runs} run(s) each, watched {observe:.0f} s; load {os.getloadavg()[0]:.1f}")
    for name, extra in SCENARIOS:
        texts, cards, longest = [], [], []
        for _ in range(runs):
            seen, blanks = one_scenario(world, shell, extra, observe)
            texts.append(seen.get("text"))
            cards.append(seen.get("card"))
            longest.append(max(blanks, default=0))
        shown = ", ".join("none" if t is None else f"{t:.0f}" for t in texts)
        card = ", ".join("-" if c is None else f"{c:.0f}" for c in cards)
        worst = max(longest)
        verdict = "met" if all(t is not None for t in texts) and worst <= BLANK_GOAL_MS else "MISSED"
        print(f"{name:28}: first text ms {shown}; first card ms {card}; longest blank {worst} ms ({verdict})")


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "bare", "watcher", "kernel", "secret-key", "make-release", "release-server"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=0, help="seconds on the morning surface before the memory")
    parser.add_argument("--scenarios", action="store_true", help="the first text and blank time of each start")
    parser.add_argument("--observe", type=float, default=25, help="seconds each scenario is watched")
    args = parser.parse_args()
    for name in ("shell", "bare", "watcher", "kernel", "secret_key", "make_release", "release_server"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    world = shell_e2e.World(args)
    results = {"shell": [], "bare": []}
    try:
        world.env.update({"BRELLWYN_DEMO_MODE": "1", **KERNEL_ENV})
        replies = os.path.join(world.root, "replies.json")
        with open(replies, "w") as f:
            json.dump(canned_replies(args.kernel), f)
        # Install the pack once: the runs take the installed path.
        one_run(world, [args.shell], 0)
        marker = os.path.join(world.data_dir, "runtime", "brellwyn-core", ".pack-manifest.json")
        shell_e2e.check(os.path.exists(marker), "the first start installed no pack")
        if args.scenarios:
            run_scenarios(world, args.shell, min(args.runs, 3), args.observe)
            return 0
        programs = {"shell": [args.shell], "bare": [args.bare, replies]}
        for r in range(args.runs):
            for name in (("shell", "bare") if r % 2 == 0 else ("bare", "shell")):
                results[name].append(one_run(world, programs[name], args.idle))
    finally:
        world.close()

    medians = {}
    for name, runs in results.items():
        times = [elapsed * 1000 for elapsed, _, _ in runs]
        medians[name] = statistics.median(times)
        print(f"{name:5}: start to first card painted, median {medians[name]:7.1f} ms (runs: "
              + ", ".join(f"{t:.0f}" for t in times) + ")")
        if args.idle > 0:
            rss = statistics.median(m[0] for _, m, _ in runs) / 1024
            pss = statistics.median(m[1] for _, m, _ in runs) / 1024
            private = statistics.median(m[2] for _, m, _ in runs) / 1024
            medians[name + "_memory"] = (rss, pss, private)
            print(f"       after {args.idle:.0f} s on the morning surface: RSS {rss:.1f} MiB, PSS {pss:.1f} MiB,"
                  f" private {private:.1f} MiB")
    # Where the time goes: exec to the page's navigation start, then the page's own marks.
    for name, runs in results.items():
        parts = []
        for mark in ("nav", "dom", "root", "row", "painted"):
            values = [marks[mark] for _, _, marks in runs if mark in marks]
            if values:
                parts.append(f"{mark} {statistics.median(values):.0f}")
        print(f"{name:5}: timeline, median ms (nav from exec, the rest from nav): " + ", ".join(parts))
    # Pair by pair, as the two of a pair ran back to back on the same machine.
    pairs = sorted(s[0] / b[0] for s, b in zip(results["shell"], results["bare"]))
    ratio = statistics.median(pairs)
    print(f"ratio shell/bare: first card, pair by pair, min {pairs[0]:.3f} median {ratio:.3f} max {pairs[-1]:.3f}"
          f" (goal <= 1.05) {'met' if ratio <= 1.05 else 'MISSED'}")
    if args.idle > 0:
        shell_rss, shell_pss, shell_private = medians["shell_memory"]
        bare_rss, bare_pss, bare_private = medians["bare_memory"]
        print(f"ratio shell/bare: memory RSS {shell_rss / bare_rss:.3f}, PSS {shell_pss / bare_pss:.3f},"
              f" private {shell_private / bare_private:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
