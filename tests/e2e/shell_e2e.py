#!/usr/bin/env python3
"""End-to-end tests of the real shell under Xvfb.

Each scenario gets a private world: HOME and the XDG folders inside a temporary folder, a private
D-Bus whose configuration has no service directory (nothing starts on demand), a stand-in tray host
(fake StatusNotifierWatcher), a stand-in default handler for http, https and files (a .desktop file
whose Exec is a script that records its argument), and a local release server on 127.0.0.1 that
serves a release signed with the build's test key: the dev-kernel packed as the kernel pack.

    shell_e2e.py <scenario> --shell BIN --watcher BIN --kernel BIN --secret-key FILE
                 --make-release PY --release-server BIN --out DIR [--build-dir DIR --cmake BIN]
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk import options as webkitgtk_options
from selenium.webdriver.webkitgtk import service as webkitgtk_service

VERSION = "0.7.3"

# Scenario modules beside this file import it by name; run as a script, it is that same module.
sys.modules.setdefault("shell_e2e", sys.modules[__name__])


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# Each wait's limit is what it takes on an idle machine of this kind; a loaded two-core machine can
# take several times that, and a limit only ends a hang (a condition that holds ends its wait at once).
ROOM = 4


def wait_for(what, predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout * ROOM
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- the release ---------------------

def make_release(args, folder, port):
    """The dev-kernel packed as the kernel pack, with its manifest signed by the build's test key,
    made by tools/make-release."""
    kernel_dir = os.path.join(folder, "kernel")
    os.makedirs(kernel_dir)
    shutil.copy2(args.kernel, os.path.join(kernel_dir, "brellwyn-sidecar"))
    public_key = args.secret_key[: -len(".key")] + ".pub"
    subprocess.run([sys.executable, args.make_release, "--kernel-dir", kernel_dir, "--out", os.path.join(folder, "root"),
                    "--base-url", f"http://127.0.0.1:{port}", "--secret-key", args.secret_key,
                    "--public-key", public_key], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "root")


# ---------------------------------------------------------------- the private world ---------------

class World:
    def __init__(self, args, serve_now=True):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="brellwyn-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.root, "data")
        self.config_home = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.home, self.data_home, self.config_home):
            os.makedirs(d)
        os.makedirs(self.runtime, mode=0o700)
        self.data_dir = os.path.join(self.data_home, "com.brellwyn.app")
        self.opened = os.path.join(self.root, "opened.txt")
        # The release server's port, taken now; brellwyn_e2e reads the address from its environment.
        self.port = free_port()
        self.processes = []
        self._default_handler()
        self._xvfb()
        self._bus()
        self.env = self._env()
        self.watcher = subprocess.Popen([args.watcher], env=self.env, stdout=subprocess.PIPE, text=True)
        self.watcher_lines = []
        check(self.watcher.stdout.readline().strip() == "watching", "the fake tray host did not start")
        threading.Thread(target=self._read_watcher, daemon=True).start()
        self.processes.append(self.watcher)
        self.release_root = make_release(args, os.path.join(self.root, "release"), self.port)
        self.server = None
        if serve_now:
            self.start_release_server()

    def start_release_server(self):
        """tools/release-server on the world's loopback port."""
        server = subprocess.Popen([self.args.release_server, "--root", self.release_root, "--port", str(self.port)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(server)
        line = server.stdout.readline()
        check(line.startswith("listening on"), f"the release server did not start: {line!r}")
        self.server = server

    def _default_handler(self):
        recorder = os.path.join(self.root, "record-open")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data_home, "applications")
        os.makedirs(apps)
        types = "x-scheme-handler/http;x-scheme-handler/https;text/plain;application/octet-stream;inode/directory;"
        with open(os.path.join(apps, "brellwyn-e2e-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType={types}\nNoDisplay=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types.strip(";").split(";"):
                f.write(f"{t}=brellwyn-e2e-recorder.desktop\n")

    def _xvfb(self):
        """Xvfb on a display it picks itself (-displayfd): it skips displays in use and clears the
        lock files that a killed server left behind, which a scan of /tmp/.X*-lock cannot tell
        from live ones. -noreset: a server that resets when its last client leaves refuses the
        next program that connects during the reset."""
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        number = b""
        try:
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    raise Failure("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
        self.display = f":{number.decode().strip()}"

    def _bus(self):
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={self.root}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""")
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address", f"--config-file={config}"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = bus.stdout.readline().strip()
        check(self.bus_address.startswith("unix:"), "the private bus did not start")
        self.processes.append(bus)

    def _env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "BRELLWYN_"))}
        env.update({"DISPLAY": self.display, "HOME": self.home, "XDG_DATA_HOME": self.data_home,
                    "XDG_CONFIG_HOME": self.config_home, "XDG_RUNTIME_DIR": self.runtime,
                    "XDG_CACHE_HOME": os.path.join(self.root, "cache"), "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
                    "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "NO_AT_BRIDGE": "1",
                    "BRELLWYN_E2E_RELEASE_SERVER": f"http://127.0.0.1:{self.port}"})
        return env

    def _read_watcher(self):
        for line in self.watcher.stdout:
            self.watcher_lines.append(line.strip())

    def start_shell(self, extra_args=(), cwd=None, binary=None):
        log = open(os.path.join(self.root, f"shell-{len(self.processes)}.stderr"), "w+")
        process = subprocess.Popen([binary or self.args.shell, *extra_args], env=self.env, cwd=cwd or self.home,
                                   stdout=subprocess.DEVNULL, stderr=log)
        process.stderr_file = log
        self.processes.append(process)
        return process

    def tray_items(self):
        return [line.split(" ", 1)[1] for line in self.watcher_lines if line.startswith("registered ")]

    def gdbus(self, *args):
        result = subprocess.run(["gdbus", "call", "--session", *args], env=self.env, capture_output=True, text=True,
                                timeout=60)
        check(result.returncode == 0, f"gdbus {' '.join(args)} failed: {result.stderr}")
        return result.stdout

    def kernel_pids(self):
        """Every kernel of this world that still runs (zombies left out)."""
        exe = os.path.realpath(os.path.join(self.data_dir, "runtime", "brellwyn-core", "brellwyn-sidecar"))
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == exe and running(int(entry)):
                        pids.append(int(entry))
                except OSError:
                    continue
        return pids

    def kernel_pid(self):
        pids = self.kernel_pids()
        return pids[0] if pids else None

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                # Xvfb removes its lock file only when it ends on a signal it can catch.
                if process.args[0] == "Xvfb":
                    process.terminate()
                    try:
                        process.wait(timeout=10)
                        continue
                    except subprocess.TimeoutExpired:
                        pass
                process.kill()
                process.wait()
        pid = self.kernel_pid()
        if pid:
            os.kill(pid, signal.SIGKILL)
        if os.environ.get("BRELLWYN_E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_for_kernel(world):
    pid = wait_for("the kernel to run", world.kernel_pid, 60)
    wait_for("auth.json", lambda: os.path.exists(os.path.join(world.data_dir, "auth.json")), 30)
    return pid


def check_logs(world):
    bootstrap_log = read(os.path.join(world.data_dir, "logs", "bootstrap.log")).splitlines()
    check(bootstrap_log[:2] == ["[setup] setup() entered", "[setup] bootstrap task spawned"],
          f"bootstrap.log starts with {bootstrap_log[:2]}")
    sidecar_log = read(os.path.join(world.data_dir, "logs", "sidecar.log"))
    check("[brellwyn]" in sidecar_log, f"sidecar.log has no shell line: {sidecar_log[:500]}")
    token = json.loads(read(os.path.join(world.data_dir, "auth.json")))["token"]
    check(len(token) >= 16, "auth.json holds no token")
    for name in ("bootstrap.log", "sidecar.log"):
        check(token not in read(os.path.join(world.data_dir, "logs", name)), f"{name} shows the token")
    return token


def gone(pid):
    """True once the process has ended and been reaped."""
    return not os.path.exists(f"/proc/{pid}")


def descendants(pid):
    """Every process below pid (children, their children, ...), from /proc."""
    tree = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    tree.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
    found, todo = [], [pid]
    while todo:
        for child in tree.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def running(pid):
    """True while the process exists and is not a zombie (an orphan's reaper may be slow)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def comm(pid):
    """The process's name as /proc has it (15 characters at most); empty once it has ended."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def kill_group(process):
    """Kills the process group that `process` leads (started with start_new_session) and reaps it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


# ---------------------------------------------------------------- WebDriver ------------------------

class WebDriver:
    """The shell under WebKitWebDriver, through Selenium. `call` sends one W3C command by its method
    and path, for what the scenarios write that way; Selenium's own table of commands routes it."""

    # Selenium's HTTP connection waits this long for any reply (the benchmarks' long scripts too).
    REPLY_TIMEOUT = 600

    def __init__(self, world, binary):
        self.port = free_port()
        service = webkitgtk_service.Service(executable_path="WebKitWebDriver", port=self.port, env=world.env,
                                            log_path=os.devnull)
        service.start()
        # Kept: the service stops WebKitWebDriver when it is collected.
        self.service = service
        self.process = service.process
        world.processes.append(self.process)
        options = webkitgtk_options.Options()
        options.set_capability("browserName", "brellwyn")
        options.binary_location = binary
        RemoteConnection.set_timeout(self.REPLY_TIMEOUT)
        try:
            self.selenium = webdriver.Remote(command_executor=service.service_url, options=options)
        except WebDriverException as error:
            raise Failure(f"WebDriver session: {error.msg}")
        self.session = self.selenium.session_id
        # (method, path pattern) -> Selenium's command name, the path's $names as groups.
        self._routes = [(method, re.compile("^" + re.sub(r"\\\$(\w+)", r"(?P<\1>[^/]+)", re.escape(path)) + "$"), name)
                        for name, (method, path) in self.selenium.command_executor._commands.items()]

    def call(self, method, path, body=None, timeout=None):
        """One command, as `METHOD /session/<id>/...` with its JSON body; its value. The reply may
        take up to REPLY_TIMEOUT seconds whatever `timeout` says: Selenium's connection has one."""
        for route_method, pattern, name in self._routes:
            match = pattern.match(path) if route_method == method else None
            if match:
                params = dict(body or {})
                params.update(match.groupdict())
                try:
                    return self.selenium.execute(name, params)["value"]
                except WebDriverException as error:
                    raise Failure(f"WebDriver {method} {path}: {error.msg}")
        raise Failure(f"WebDriver {method} {path}: Selenium has no such command")

    def script(self, source, *args):
        return self.selenium.execute_script(source, *args)

    def async_script(self, source, *args):
        return self.selenium.execute_async_script(source, *args)

    def text(self):
        return self.script("return document.body ? document.body.innerText : '';") or ""

    def screenshot(self, path):
        check(self.selenium.get_screenshot_as_file(path), f"no screenshot written to {path}")


# ---------------------------------------------------------------- benchmarks -----------------------

def run_in_world(args, run):
    """`run(world)` in a private world made from the e2e arguments, the world closed after it: the
    exit code of a benchmark's main, 1 with the failure printed when it failed."""
    os.makedirs(args.out, exist_ok=True)
    world = World(args)
    try:
        run(world)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        world.close()
    return 0


# ---------------------------------------------------------------- scenarios ------------------------

INVOKE = """const done = arguments[arguments.length - 1];
window.__BRELLWYN_CHANNEL__.invoke(arguments[0], arguments[1]).then(
  (value) => done({ok: value}), (error) => done({error: String(error)}));"""


def start_under_webdriver(world, args):
    """WebKitWebDriver starts the shell through a wrapper that records its exit code."""
    rc_file = os.path.join(world.root, "shell.rc")
    wrapper = os.path.join(world.root, "shell-under-webdriver")
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\n'{args.shell}' \"$@\" 2>>'{world.root}/webdriver-shell.stderr'\n"
                f"echo $? > '{rc_file}'\n")
    os.chmod(wrapper, 0o755)
    return WebDriver(world, wrapper), rc_file


def scenario_close_while_installing(args):
    """Closing the window while the installer still waits for its release ends the process at once
    with 0; no kernel is started."""
    world = World(args, serve_now=False)
    # The release port takes the manifest request and never answers it: a shell that waited for its
    # installer would end only after three tries of 30 s each and their back-off, with the run's
    # error recorded, so an end before that record is an end at once, however slow the machine.
    stalled = socket.create_server(("127.0.0.1", world.port))
    try:
        driver, rc_file = start_under_webdriver(world, args)
        wait_for("the setup window", lambda: re.search(r"setting up brellwyn", driver.text(), re.I), 20)
        driver.call("DELETE", f"/session/{driver.session}/window")
        wait_for("the shell to exit", lambda: os.path.exists(rc_file) and read(rc_file).strip(), 10)
        check(read(rc_file).strip() == "0", f"the shell exited with {read(rc_file).strip()}")
        log = read(os.path.join(world.data_dir, "logs", "bootstrap.log"))
        check("bootstrap phase = Error" not in log, f"the shell ended after its installer: {log[-500:]}")
        check(world.kernel_pid() is None, "a kernel was started")
        log = read(os.path.join(world.data_dir, "logs", "bootstrap.log")).splitlines()
        check(log[:2] == ["[setup] setup() entered", "[setup] bootstrap task spawned"], f"bootstrap.log: {log[:2]}")
        print("close while installing scenario passed")
    finally:
        stalled.close()
        world.close()


CLICK_RETRY = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Retry');
if (button) button.click();
return Boolean(button);
"""


def scenario_window(args):
    """The setup window, then the next surface; the kernel runs; logs; the policy; closing the
    window stops the kernel and the shell exits 0. The release server starts only once the setup
    window is on screen, so the window is seen; the installer's second manifest try finds it."""
    world = World(args, serve_now=False)
    try:
        driver, rc_file = start_under_webdriver(world, args)

        # The window: 720 x 800, centred on the 1280 x 1024 screen, no smaller than 480 x 600.
        rect = driver.call("GET", f"/session/{driver.session}/window/rect")
        check((rect["width"], rect["height"]) == (720, 800), f"window rect {rect}")
        check((rect["x"], rect["y"]) == (280, 112), f"window not centred: {rect}")
        for asked, expected in (((300, 300), (480, 600)), ((1000, 1000), (1000, 1000)), ((720, 800), (720, 800))):
            driver.call("POST", f"/session/{driver.session}/window/rect", {"width": asked[0], "height": asked[1]})
            got = driver.call("GET", f"/session/{driver.session}/window/rect")
            check((got["width"], got["height"]) == expected, f"asked for {asked}, the window is {got}")

        first = wait_for("the setup window", lambda: "Brellwyn" in driver.text() and driver.text(), 20)
        check(re.search(r"setting up|download|manifest|verif|unpack", first, re.I), f"not the setup window: {first!r}")
        painted(driver)
        driver.screenshot(os.path.join(args.out, "e2e-setup-window.png"))
        print(f"setup window: {driver.text()[:200]!r}")
        world.start_release_server()
        # The installer tries the manifest for about 11 s. On a heavily loaded machine the window
        # can take longer than that to show, and then the user's road to the server is Retry.
        retried = []

        def kernel_or_retry():
            if world.kernel_pid():
                return True
            if "Couldn't reach the update server" in driver.text() and not retried:
                retried.append(driver.script(CLICK_RETRY))
                print("the manifest tries ran out before the server started; pressed Retry")
            return False

        wait_for("the kernel to run (or the Retry button)", kernel_or_retry, 60)
        kernel = wait_for_kernel(world)
        later = wait_for("the next surface",
                         lambda: (t := driver.text()) and not re.search(r"setting up brellwyn", t, re.I) and t, 30)
        painted(driver)
        driver.screenshot(os.path.join(args.out, "e2e-next-surface.png"))
        print(f"next surface: {later[:200]!r}")
        check_logs(world)

        # The page channel: an unknown command and a refused plugin command answer with their texts.
        unknown = driver.async_script(INVOKE, "no_such_command", {})
        check(unknown == {"error": "Command no_such_command not found"}, f"unknown command answered {unknown}")
        refused = driver.async_script(INVOKE, "plugin:global-shortcut|register", {"shortcut": "Ctrl+K"})
        check(refused == {"error": "Command plugin:global-shortcut|register not allowed by ACL"},
              f"plugin command answered {refused}")
        # A command of the shell's own that refuses answers with its text.
        disallowed = driver.async_script(INVOKE, "open_external_url", {"url": "http://example.org/"})
        check(disallowed == {"error": "refused to open disallowed URL: http://example.org/"},
              f"open_external_url answered {disallowed}")
        # Opening the setup log reaches the stand-in default handler, nothing real.
        opened = driver.async_script(INVOKE, "open_bootstrap_logs", {})
        check("ok" in opened, f"open_bootstrap_logs answered {opened}")
        wait_for("the default handler", lambda: os.path.exists(world.opened) and "bootstrap.log" in read(world.opened), 10)

        # A clicked link reaches the default handler; one too long to be a program's argument is
        # reported on the shell's standard error rather than dropped.
        click_link = ("const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank';"
                      "a.textContent = 'link'; document.body.appendChild(a); a.click(); a.remove(); return true;")
        driver.script(click_link, "https://links.example/short")
        wait_for("the clicked link at the default handler", lambda: "links.example/short" in read(world.opened), 10)
        driver.script(click_link, "https://links.example/long?q=" + "a" * (200 << 10))
        shell_stderr = os.path.join(world.root, "webdriver-shell.stderr")
        reported = wait_for("the long link's failure on standard error", lambda: next(
            (line for line in read(shell_stderr).splitlines() if "shell.open returned Err: " in line), None), 10)
        check("Argument list too long" in reported, f"the long link's failure reads {reported[:300]!r}")
        check("links.example/long" not in read(world.opened), "the long link reached the default handler")

        # The content policy in the real view: no inline script, no eval, no script from elsewhere;
        # inline styles and data: images are allowed.
        policy = driver.async_script("""const done = arguments[0];
const result = {};
const s = document.createElement('script'); s.textContent = 'window.__inline_ran = true;';
document.head.appendChild(s); result.inline = !!window.__inline_ran;
try { eval('1'); result.eval = true; } catch (e) { result.eval = false; }
const d = document.createElement('div'); d.style.color = 'rgb(1, 2, 3)'; document.body.appendChild(d);
result.inline_style = getComputedStyle(d).color === 'rgb(1, 2, 3)';
const img = new Image();
img.onload = () => { result.data_image = true; finish(); };
img.onerror = () => { result.data_image = false; finish(); };
let pending = 2;
function finish() { if (--pending === 0) done(result); }
img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
const remote = document.createElement('script');
remote.onload = () => { result.remote_script = true; finish(); };
remote.onerror = () => { result.remote_script = false; finish(); };
remote.src = 'http://127.0.0.1:9/x.js'; document.head.appendChild(remote);""")
        check(policy == {"inline": False, "eval": False, "inline_style": True, "data_image": True,
                         "remote_script": False}, f"content policy in the view: {policy}")

        # The view stays on its own origin: a navigation away and a new window are dropped, and
        # nothing reaches the default browser.
        before = driver.call("GET", f"/session/{driver.session}/url")
        opened_before = read(world.opened) if os.path.exists(world.opened) else ""
        driver.script("const w = window.open('https://example.org/popup'); window.__opened = w === null;"
                      "setTimeout(() => { location.href = 'https://example.org/away'; window.__tried = true; }, 0);"
                      "return true;")
        wait_for("the navigation attempt", lambda: driver.script("return window.__tried === true;"), 10)
        # Two page-channel round trips through the shell's main loop, which decides on navigations,
        # so a navigation it let through would have started by now.
        for _ in range(2):
            driver.async_script(INVOKE, "get_feature_flags", {})
        after = driver.call("GET", f"/session/{driver.session}/url")
        check(after == before and after.startswith("brellwyn://app"), f"the view went from {before} to {after}")
        check(driver.script("return window.__opened;") is True, "window.open gave a window")
        opened_after = read(world.opened) if os.path.exists(world.opened) else ""
        check("example.org" not in opened_after[len(opened_before):], "a navigation reached the default browser")

        # Closing the window ends the application and the kernel.
        driver.call("DELETE", f"/session/{driver.session}/window")
        wait_for("the shell to exit", lambda: os.path.exists(rc_file) and read(rc_file).strip(), 30)
        check(read(rc_file).strip() == "0", f"the shell exited with {read(rc_file).strip()}")
        check(gone(kernel), "the kernel still runs after the window closed")
        print("window scenario passed")
    finally:
        world.close()


def scenario_tray_quit(args):
    """The two tray entries over the private bus: tooltips, the shell's menu, a left click and the
    show item bring the window forward, the configured entry does nothing; Quit Brellwyn (dbusmenu
    Event) stops the kernel first and the shell exits 0."""
    world = World(args)
    try:
        shell = world.start_shell()
        kernel = wait_for_kernel(world)
        items = wait_for("two tray entries", lambda: len(world.tray_items()) >= 2 and world.tray_items(), 20)
        with_menu = []
        for item in items:
            tooltip = world.gdbus("--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                                  "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")
            check("Brellwyn" in tooltip, f"tray entry {item} has the tooltip {tooltip}")
            menu = world.gdbus("--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
            if "/MenuBar" in menu:
                with_menu.append(item)
        check(len(with_menu) == 1, f"expected one entry with a menu, got {with_menu} of {items}")
        layout = world.gdbus("--dest", with_menu[0], "--object-path", "/MenuBar", "--method",
                             "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        labels = re.findall(r"'label': <'([^']*)'>", layout)
        check(labels == ["Open Virudiz Surface", "Quit Brellwyn"], f"tray menu labels {labels}")
        # A left click (Activate) and the menu's show item bring the hidden window back; a click on
        # the configured entry does not.
        configured = [item for item in items if item not in with_menu][0]
        show_id = re.search(r"\((\d+), \{[^}]*'label': <'Open Virudiz Surface'>", layout)
        check(show_id, f"no show item in {layout}")
        window = wait_for("the window", lambda: window_viewable(world), 20)[0]
        actions = [
            ("configured entry click", [configured, "--object-path", "/StatusNotifierItem", "--method",
                                        "org.kde.StatusNotifierItem.Activate", "--", "10", "10"], False),
            ("left click", [with_menu[0], "--object-path", "/StatusNotifierItem", "--method",
                            "org.kde.StatusNotifierItem.Activate", "--", "10", "10"], True),
            ("show item", [with_menu[0], "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
                           "--", show_id.group(1), "clicked", "<int32 0>", "0"], True),
        ]
        for name, call, shows in actions:
            subprocess.run(["xdotool", "windowunmap", "--sync", window], env=world.env, check=True, timeout=60)
            world.gdbus("--dest", *call)
            if shows:
                wait_for(f"the window after the {name}", lambda: window_viewable(world), 10)
            else:
                # A second call to the same entry returns only after the shell's main loop has
                # handled the first one and flushed what it asked of the X server.
                world.gdbus("--dest", call[0], "--object-path", "/StatusNotifierItem", "--method",
                            "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")
                check(not window_viewable(world), f"the {name} showed the window")
        # A right click (ContextMenu) pops the shell's own menu up where the host asks; its show item,
        # chosen with the pointer, brings the window back.
        world.gdbus("--dest", with_menu[0], "--object-path", "/StatusNotifierItem", "--method",
                    "org.kde.StatusNotifierItem.ContextMenu", "--", "600", "500")
        wait_for("the tray menu", lambda: popup_at(world, 600, 500), 10)
        subprocess.run(["xdotool", "windowunmap", "--sync", window], env=world.env, check=True, timeout=60)
        screen_png(world.display, os.path.join(args.out, "e2e-tray-menu.png"))
        subprocess.run(["xdotool", "mousemove", "640", "514", "click", "1"], env=world.env, check=True, timeout=60)
        wait_for("the window after the menu's show item", lambda: window_viewable(world), 10)
        check(not popup_at(world, 600, 500), "the tray menu stayed open after an item was chosen")
        quit_id = re.search(r"\((\d+), \{[^}]*'label': <'Quit Brellwyn'>", layout)
        check(quit_id, f"no quit item in {layout}")
        world.gdbus("--dest", with_menu[0], "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "--",
                    quit_id.group(1), "clicked", "<int32 0>", "0")
        rc = shell.wait(timeout=120)
        check(rc == 0, f"the shell exited with {rc}")
        check(gone(kernel), "the kernel still runs after quitting from the tray")
        print("tray quit scenario passed")
    finally:
        world.close()


def painted(driver):
    """Returns once the page has produced two animation frames, so a picture shows what it drew."""
    driver.async_script("const done = arguments[0];"
                        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def screen_png(display, path):
    """The whole X screen as a PNG, taken with ImageMagick's import."""
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def popup_at(world, x, y):
    """The id of a mapped top-level window whose top left corner is at (x, y), if any."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=world.env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", line + " ")
        if match and (int(match.group(4)), int(match.group(5))) == (x, y) and int(match.group(2)) > 20:
            info = subprocess.run(["xwininfo", "-id", match.group(1)], env=world.env, capture_output=True,
                                  text=True).stdout
            if "IsViewable" in info:
                return match.group(1)
    return None


def window_viewable(world, name="Brellwyn"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=world.env,
                           capture_output=True, text=True)
    return found.stdout.split()


def scenario_single_instance(args):
    """A second start hands over and exits 0 without touching the setup log; the first instance's
    window is shown again."""
    world = World(args)
    try:
        first = world.start_shell()
        wait_for_kernel(world)
        windows = wait_for("the window", lambda: window_viewable(world), 20)
        log_before = read(os.path.join(world.data_dir, "logs", "bootstrap.log"))
        subprocess.run(["xdotool", "windowunmap", "--sync", windows[0]], env=world.env, check=True, timeout=60)
        check(not window_viewable(world), "the window is still shown after unmapping it")
        elsewhere = os.path.join(world.root, "elsewhere")
        os.makedirs(elsewhere)
        second = world.start_shell(["--some", "argument"], cwd=elsewhere)
        rc = second.wait(timeout=120)
        check(rc == 0, f"the second start exited with {rc}")
        second.stderr_file.seek(0)
        check("[setup]" not in second.stderr_file.read(), "the second start ran the setup step")
        wait_for("the window to be shown again", lambda: window_viewable(world), 10)
        check(first.poll() is None, "the first instance ended")
        check(read(os.path.join(world.data_dir, "logs", "bootstrap.log")) == log_before,
              "the second start changed bootstrap.log")
        print("single instance scenario passed")
    finally:
        world.close()


def scenario_killed_shell(args):
    """A shell ended by SIGKILL takes its kernel with it, and the next start runs one kernel only."""
    world = World(args)
    try:
        shell = world.start_shell()
        kernel = wait_for_kernel(world)
        os.kill(shell.pid, signal.SIGKILL)
        shell.wait(timeout=10)
        wait_for("the kernel to end with the killed shell", lambda: not running(kernel), 10)
        os.remove(os.path.join(world.data_dir, "auth.json"))
        world.start_shell()
        second = wait_for_kernel(world)
        check(second != kernel, "the old kernel answered the second start")
        check(world.kernel_pids() == [second], f"kernels after the second start: {world.kernel_pids()}")
        print("killed shell scenario passed")
    finally:
        world.close()


def scenario_bad_starts(args):
    """No display and an uncreatable data directory both end with 101 and their texts."""
    world = World(args)
    try:
        env = dict(world.env)
        env.pop("DISPLAY", None)
        result = subprocess.run([args.shell], env=env, capture_output=True, text=True, timeout=300)
        check(result.returncode == 101, f"without a display the shell exited with {result.returncode}")
        check("error while building Brellwyn: " in result.stderr, f"stderr without a display: {result.stderr}")

        blocked = os.path.join(world.root, "not-a-folder")
        with open(blocked, "w") as f:
            f.write("x")
        env = dict(world.env)
        env["XDG_DATA_HOME"] = blocked
        result = subprocess.run([args.shell], env=env, capture_output=True, text=True, timeout=300)
        check(result.returncode == 101, f"with no data directory the shell exited with {result.returncode}")
        check("Failed to setup app: error encountered during setup hook: " in result.stderr,
              f"stderr with no data directory: {result.stderr}")
        check(world.kernel_pid() is None, "a kernel started")
        print("bad starts scenario passed")
    finally:
        world.close()


def scenario_settings(args):
    import settings_e2e  # beside this file; it uses the helpers above
    settings_e2e.scenario_settings(args)


def scenario_morning(args):
    import morning_e2e  # beside this file; it uses the helpers above
    morning_e2e.scenario_morning(args)


def scenario_mail_attacks(args):
    import morning_e2e  # beside this file; it uses the helpers above
    morning_e2e.scenario_mail_attacks(args)


def scenario_identity(args):
    import identity_e2e  # beside this file; it uses the helpers above
    identity_e2e.scenario_identity(args)


def scenario_a11y(args):
    import a11y_e2e  # beside this file; it uses the helpers above
    a11y_e2e.scenario_a11y(args)


def scenario_chat_in_browser(args):
    import chat_e2e  # beside this file; it uses the helpers above
    chat_e2e.scenario_chat_in_browser(args)


def scenario_web_process_ends(args):
    import web_process_e2e  # beside this file; it uses the helpers above
    web_process_e2e.scenario_web_process_ends(args)


SCENARIOS = {"window": scenario_window, "close_while_installing": scenario_close_while_installing, "tray_quit": scenario_tray_quit, "single_instance": scenario_single_instance,
             "bad_starts": scenario_bad_starts, "killed_shell": scenario_killed_shell, "settings": scenario_settings,
             "chat_in_browser": scenario_chat_in_browser, "morning": scenario_morning,
             "mail_attacks": scenario_mail_attacks, "identity": scenario_identity, "a11y": scenario_a11y,
             "web_process_ends": scenario_web_process_ends}
WEBDRIVER_SCENARIOS = ("window", "close_while_installing", "settings", "chat_in_browser", "morning", "mail_attacks", "a11y")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--shell", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--make-release", required=True)
    parser.add_argument("--release-server", required=True)
    parser.add_argument("--out", required=True)
    # The build tree and cmake, for the scenarios that install it.
    parser.add_argument("--build-dir")
    parser.add_argument("--cmake")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    needed = ["Xvfb", "dbus-daemon", "gdbus", "minisign", "xdotool"]
    if args.scenario in WEBDRIVER_SCENARIOS:
        needed.append("WebKitWebDriver")
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if missing:
        print(f"FAILED: missing {', '.join(missing)} (scripts/install-deps installs them)", file=sys.stderr)
        return 1
    try:
        SCENARIOS[args.scenario](args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
