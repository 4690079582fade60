"""A web process that ends while the window stays: killed from outside, and starved of memory while
its page allocates without end. Each end is logged with its reason and the start page is loaded
again, whose state comes from the kernel as at start; past a few reloads a minute the window shows
the shell's own failure page, which runs no script. The shell and the kernel live throughout.
Run through `shell_e2e.py web_process_ends ...`."""
import os
import re
import signal
import subprocess
import time

from shell_e2e import (Failure, World, check, comm, descendants, read, running, screen_png,
                       start_under_webdriver, wait_for, wait_for_kernel)

RELOADED = re.compile(r"\[platform\] the page's web process ended \(([^)]*)\): loading the page again "
                      r"\((\d) of 3 within 60 s\)")
GAVE_UP = "reloads within 60 s already, showing the failure page"
# The wizard's first step: what the page draws from the kernel's record at start; and a call with
# which the page asks the kernel for its state as it starts.
WIZARD = "Pick the brain"
PAGE_START_CALL = "GET /ipc/wizard/model/state"
# Allocates until the engine gives up; the reply never comes. Each round holds a chunk of its own:
# one array that grew without end could fail to grow with an exception, which stopped the rounds
# and left the process running at the cap. An allocation that fails that way is only skipped.
ALLOCATE = """const done = arguments[0]; window.__hoard = [];
const more = () => {
  try {
    const chunk = [];
    for (let i = 0; i < 1 << 16; ++i) chunk.push({i, list: [i, String(i)]});
    window.__hoard.push(chunk);
  } catch (error) { /* the next round asks again */ }
  setTimeout(more, 0);
};
more();"""


def web_process(shell):
    found = [p for p in descendants(shell) if comm(p).startswith("WebKitWebProces") and running(p)]
    return found[0] if len(found) == 1 else None


def window_pixels(world):
    """The window's pixels (720 x 800, centred on the 1280 x 1024 screen) as RGB bytes."""
    return subprocess.run(["import", "-display", world.display, "-window", "root", "-crop", "720x800+280+112",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=30).stdout


def drawn_like(world, reference):
    """True when the window shows what it showed in `reference`: nearly every pixel the same."""
    now = window_pixels(world)
    if len(now) != len(reference):
        return False
    differ = sum(1 for i in range(0, len(now), 3 * 97) if now[i:i + 3] != reference[i:i + 3])
    return differ * 97 * 3 < len(now) // 50


def stable_picture(world):
    """The window's picture once two captures in a row agree."""
    last = [window_pixels(world)]

    def settled():
        now = window_pixels(world)
        same, last[0] = now == last[0], now
        return same
    wait_for("a settled picture", settled, 60, interval=0.5)
    return last[0]


def kernel_calls(stderr, route):
    """How often the kernel was asked for `route`, by its own log lines."""
    return read(stderr).count(f"[dev-kernel] {route}\n")


def scenario_web_process_ends(args):
    world = World(args)
    try:
        driver, _ = start_under_webdriver(world, args)
        wait_for_kernel(world)
        wait_for("the wizard", lambda: WIZARD in driver.text(), 60)
        shell = next(p for p in descendants(driver.process.pid)
                     if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(args.shell))
        kernel = world.kernel_pid()
        stderr = os.path.join(world.root, "webdriver-shell.stderr")
        try:
            ends(world, driver, shell, kernel, stderr, args)
        except Failure as failure:
            lines = [line for line in read(stderr).splitlines() if not line.startswith("[sidecar]")]
            raise Failure(f"{failure}; the shell's last lines: " + " | ".join(lines[-12:])) from None
    finally:
        world.close()


def ends(world, driver, shell, kernel, stderr, args):
    """The starved web process, then kills until the failure page. WebDriver ends its session
    with the first end, so from then on the window is judged by its picture and the kernel's log."""
    def reloads():
        return RELOADED.findall(read(stderr))

    # The page at start: its picture, and the calls with which it asked the kernel for its state.
    reference = stable_picture(world)
    asked = kernel_calls(stderr, PAGE_START_CALL)
    check(asked >= 1, f"the page did not ask the kernel for {PAGE_START_CALL}")

    # A page that allocates without end, in a web process whose memory is capped from outside.
    web = wait_for("the web process", lambda: web_process(shell), 20)
    size = int(subprocess.run(["ps", "-o", "vsz=", "-p", str(web)], capture_output=True, text=True).stdout)
    subprocess.run(["prlimit", f"--pid={web}", f"--as={(size + 512 * 1024) * 1024}"], check=True)
    try:
        driver.call("POST", f"/session/{driver.session}/execute/async", {"script": ALLOCATE, "args": []},
                    timeout=120)
    except Exception:  # noqa: BLE001 - the call ends with its process, however WebDriver reports it
        pass
    wait_for("the starved web process's end", lambda: not running(web), 120)
    ended = time.monotonic()
    wait_for("the first reload's log line", lambda: len(reloads()) == 1, 30)
    wait_for("the page's calls to the kernel again", lambda: kernel_calls(stderr, PAGE_START_CALL) > asked, 60)
    wait_for("the page drawn again", lambda: drawn_like(world, reference), 60, interval=0.25)
    print(f"starved: {reloads()[0][0]}; the page drawn again {time.monotonic() - ended:.2f} s after the "
          "process ended")

    # Killed from outside once each new web process runs the page (one killed before it is set up
    # takes the engine's side in the shell with it), until the shell gives up. The page's call to
    # the kernel is what says so; a count of its threads came too early on a loaded machine.
    kills = 0
    while GAVE_UP not in read(stderr):
        check(kills < 8, f"{kills} kills and no failure page")
        web = wait_for("the web process", lambda: web_process(shell), 30)
        os.kill(web, signal.SIGKILL)
        kills += 1
        wait_for("the killed web process's end", lambda: not running(web), 30)
        asked = kernel_calls(stderr, PAGE_START_CALL)
        wait_for("the next log line", lambda: len(reloads()) >= kills + 1 or GAVE_UP in read(stderr), 30)
        wait_for("the page's calls to the kernel from the new web process, or the failure page",
                 lambda: kernel_calls(stderr, PAGE_START_CALL) > asked or GAVE_UP in read(stderr), 60)
    logged = reloads()
    check(len(logged) >= 3, f"reloads before the failure page: {logged}")
    check(all(reason == "it crashed" for reason, _ in logged[1:]), f"reasons: {logged}")
    # The failure page: drawn, and not the page it stands for.
    try:
        wait_for("the failure page in place of the wizard", lambda: not drawn_like(world, reference), 60)
    finally:
        screen_png(world.display, os.path.join(args.out, "e2e-page-failed.png"))
    failure = stable_picture(world)
    check(len(set(failure[i:i + 3] for i in range(0, len(failure), 3 * 31))) > 2, "the failure page is blank")
    screen_png(world.display, os.path.join(args.out, "e2e-page-failed.png"))
    check(running(shell), "the shell ended")
    check(running(kernel) and world.kernel_pid() == kernel, "the kernel did not live through it")
    print(f"{len(logged)} reloads, then the failure page after {kills} kills")
    print("web process ends scenario passed")
