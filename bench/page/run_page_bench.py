#!/usr/bin/env python3
"""The page-level round trip of get_pending_count in the real shell, in one run with its references.

The shell runs in the end-to-end tests' private world (Xvfb, private bus, local release server,
the dev-kernel as the kernel) and is driven through WebDriver. From the page, batches of calls run
back to back and are timed with performance.now(), which WebKit clamps to 1 ms, so each batch's
mean per call is the sample. Beside it, in the same run: an immediate command (get_feature_flags),
a direct kernel_get of the same route on the same kernel (back to back, and spaced as the page's
calls are), and a bare WebKitGTK script-message round trip (answered at once, at once but through
a script world of its own as the channel crosses, later from the main loop, from a lasting worker
thread through the main loop, from that worker through a world of its own, and from a new thread
each time).

    run_page_bench.py <the e2e arguments> --bare BIN --direct BIN [--batches N] [--calls N]
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

# What the page path may add over a direct kernel_get and the bare lasting-worker round trip.
GOAL_US = 250

BATCHES = """const [names, batches, calls, done] = arguments;
const ch = window.__BRELLWYN_CHANNEL__;
(async () => {
  const out = {};
  for (const name of names) out[name] = [];
  for (let b = 0; b < batches; ++b) {
    for (const name of names) {
      const t0 = performance.now();
      for (let i = 0; i < calls; ++i) await ch.invoke(name, {});
      out[name].push((performance.now() - t0) * 1000 / calls);
    }
  }
  done(out);
})().catch((e) => done({ error: String(e) }));"""


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "kernel", "secret-key", "make-release", "release-server", "out", "bare",
                 "direct"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--batches", type=int, default=25)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()
    world = shell_e2e.World(args)
    try:
        driver, _ = shell_e2e.start_under_webdriver(world, args)
        driver.call("POST", f"/session/{driver.session}/timeouts", {"script": 600000})
        shell_e2e.wait_for_kernel(world)
        shell_e2e.wait_for("the channel", lambda: driver.async_script(shell_e2e.INVOKE, "get_pending_count", {})
                           .get("ok") is not None, 30)
        # Warm up, then measure.
        driver.async_script(BATCHES, ["get_pending_count", "get_feature_flags"], 2, args.calls)
        page = driver.call("POST", f"/session/{driver.session}/execute/async",
                           {"script": BATCHES, "args": [["get_pending_count", "get_feature_flags"], args.batches,
                                                        args.calls]}, timeout=600)
        if "error" in page:
            raise shell_e2e.Failure(f"the page's calls failed: {page['error']}")
        direct_argv = [args.direct, os.path.join(world.data_dir, "auth.json"), "ipc/get_pending_count",
                       str(args.batches * args.calls), str(args.calls)]
        direct = subprocess.run(direct_argv, capture_output=True, text=True, check=True)
        # The same calls spaced as the page's come, the kernel idle meanwhile: the rest of the page's
        # call is about its time less the kernel's.
        pause_us = max(0, round(statistics.median(page["get_pending_count"]) - float(direct.stdout.split()[4])))
        paced = subprocess.run(direct_argv + [str(pause_us)], capture_output=True, text=True, check=True)
        # The bare program needs no bus; on the private one WebKit's processes wait on it.
        bare_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": world.display, "HOME": world.home,
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent", "NO_AT_BRIDGE": "1"}
        bare = subprocess.run([args.bare, str(args.batches), str(args.calls)], env=bare_env, capture_output=True,
                              text=True, timeout=300, check=True)
    finally:
        world.close()
    # Each figure as the page's are taken: the median of the batches' mean call.
    direct_figures = direct.stdout.split()
    direct_median, direct_batch = float(direct_figures[1]), float(direct_figures[4])
    bare_figures = {line.split()[0]: float(line.split()[1]) for line in bare.stdout.splitlines() if line.strip()}
    paced_batch = float(paced.stdout.split()[4])
    pending = statistics.median(page["get_pending_count"])
    flags = statistics.median(page["get_feature_flags"])
    print(f"{args.batches} batches of {args.calls} calls from the page (median of the batches' mean per call)")
    print(f"  get_pending_count from the page:  {pending:8.1f} us")
    print(f"  get_feature_flags from the page:  {flags:8.1f} us  (immediate, no kernel)")
    print(f"  direct kernel_get, same route:    {direct_batch:8.1f} us  (median call of {args.batches * args.calls}:"
          f" {direct_median:.1f} us)")
    print(f"  direct kernel_get, a pause of {pause_us} us before each call, as the page's come:"
          f" {paced_batch:8.1f} us")
    print(f"  bare WebKitGTK, answered at once:          {bare_figures.get('bare-main', 0):8.1f} us")
    print(f"  bare WebKitGTK, at once through a world of its own, as the channel crosses:"
          f" {bare_figures.get('bare-bridge', 0):8.1f} us")
    print(f"  bare WebKitGTK, later from the main loop:  {bare_figures.get('bare-idle', 0):8.1f} us")
    print(f"  bare WebKitGTK, from a lasting worker:     {bare_figures.get('bare-pool', 0):8.1f} us")
    print(f"  bare WebKitGTK, from a lasting worker through a world of its own, as the channel crosses:"
          f" {bare_figures.get('bare-bridgepool', 0):8.1f} us")
    print(f"  bare WebKitGTK, from a new thread:         {bare_figures.get('bare-worker', 0):8.1f} us")
    print(f"  added over kernel_get: {pending - direct_batch:.1f} us")
    added = pending - direct_batch - bare_figures.get("bare-pool", 0)
    print(f"  added over kernel_get and the bare lasting-worker round trip: {added:.1f} us"
          f" (goal: at most {GOAL_US}, {'met' if added <= GOAL_US else 'MISSED'})")
    # Like for like: the kernel called at the page's pace, and the bare round trip through a world
    # of its own and the lasting worker, as the channel's calls go.
    print(f"  added over the paced kernel_get and the bare lasting-worker round trip through a world:"
          f" {pending - paced_batch - bare_figures.get('bare-bridgepool', 0):.1f} us")
    # A missed goal is a figure, not a failed build: the run measured.
    return 0


if __name__ == "__main__":
    sys.exit(main())
