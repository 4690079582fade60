"""The road after the wizard, in the real shell: `open_chat_in_browser` hands the kernel's /ui/
address to the default handler, and that address opened in Chromium shows the chat."""
import json
import os
import re
import subprocess

from shell_e2e import INVOKE, World, check, read, start_under_webdriver, wait_for, wait_for_kernel

CHROMIUM = "/usr/bin/chromium"


def chromium(world, url, *extra):
    """Debian's Chromium, headless, in a throwaway profile, reaching only the loopback address."""
    profile = os.path.join(world.root, f"chromium-{len(os.listdir(world.root))}")
    result = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", f"--user-data-dir={profile}",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--virtual-time-budget=10000",
         "--window-size=1100,800", *extra, url],
        env={k: v for k, v in world.env.items() if k != "DISPLAY"}, capture_output=True, text=True, timeout=360)
    check(result.returncode == 0, f"chromium failed: {result.stderr[-800:]}")
    return result.stdout


def scenario_chat_in_browser(args):
    world = World(args)
    try:
        driver, _ = start_under_webdriver(world, args)
        wait_for_kernel(world)
        port = json.loads(read(os.path.join(world.data_dir, "auth.json")))["port"]
        # The shell answers once the watcher has published the kernel.
        reply = wait_for("open_chat_in_browser", lambda: (r := driver.async_script(INVOKE, "open_chat_in_browser", {}))
                         and "ok" in r and r, 30)
        url = reply["ok"]
        check(url == f"http://127.0.0.1:{port}/ui/", f"open_chat_in_browser answered {url!r}")
        wait_for("the default handler", lambda: os.path.exists(world.opened) and url in read(world.opened).split(), 10)

        dom = chromium(world, url, "--dump-dom")
        check(re.search(r'<meta name="csrf-token" content="[0-9a-f]{16,}"', dom), "the page carries no session token")
        for text in ("+ New chat", "Select a conversation, or hit + New chat.", "Settings"):
            check(text in dom, f"the chat page lacks {text!r}: {dom[-1500:]}")
        check("Setting up Brellwyn" not in dom, "the browser tab shows the setup window")
        shot = os.path.join(args.out, "e2e-chat-in-browser.png")
        chromium(world, url, f"--screenshot={shot}")
        check(os.path.getsize(shot) > 0, "no screenshot of the chat")
        print(f"chat opened at {url}")
    finally:
        world.close()
