"""The settings view and the status centre in the real shell's window, against the dev-kernel:
the gear opens settings with the Models panel read through the shell's commands, a provider key is
removed, and the status centre reads the kernel's setup status. Run through shell_e2e.py."""
import os

from shell_e2e import INVOKE, Failure, World, check, read, start_under_webdriver, wait_for, wait_for_kernel


# A demo kernel's completed record opens the morning surface, any other the browser hand-off.
def after_wizard(text):
    return "Brellwyn chat is open in your browser" in text or "Connect real data" in text


# Presses the first button whose accessible label or text is the given one, inside an optional
# ancestor matched by its text; answers whether one was found.
PRESS = """const [name, within] = arguments;
const roots = within ? [...document.querySelectorAll('.bordered-row')].filter((r) => r.textContent.includes(within))
                     : [document];
for (const root of roots) {
  for (const b of root.querySelectorAll('button, [role=radio]')) {
    if (b.disabled) continue;
    const label = b.getAttribute('aria-label') || b.textContent.trim();
    if (label.startsWith(name) || b.textContent.trim().startsWith(name)) {
      b.click();
      return true;
    }
  }
}
return false;"""


# Sets the theme as the page applies it, then counts the status centre's buttons and lists those
# that lie outside the window or under another element at their centre once scrolled into the
# panel's view.
HIT_TEST = """document.documentElement.dataset.theme = arguments[0];
const buttons = [...document.querySelectorAll('.status-center button')];
const covered = buttons.filter((b) => {
  b.scrollIntoView({ block: 'nearest' });
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return r.right > window.innerWidth || r.left < 0 || r.top < 0 || !(hit === b || b.contains(hit));
}).map((b) => b.textContent);
return {checked: buttons.length, covered};"""


def press(driver, name, within=None):
    try:
        wait_for(f"the button {name!r}", lambda: driver.script(PRESS, name, within), 20)
    except Failure as failure:
        raise Failure(f"{failure}; the window shows {driver.text()[:600]!r}")


def invoke(driver, name, args):
    answer = driver.async_script(INVOKE, name, args)
    check("ok" in answer, f"{name} answered {answer}")
    return answer["ok"]


def scenario_settings(args):
    world = World(args)
    # The local model's download runs for the whole scenario, so the status centre has work to show.
    world.env["BRELLWYN_DEV_KERNEL_DOWNLOAD_MS"] = "600000"
    try:
        driver, _rc_file = start_under_webdriver(world, args)
        wait_for_kernel(world)
        wait_for("the wizard", lambda: "Pick the brain" in driver.text(), 40)
        invoke(driver, "model_download_start", {})
        invoke(driver, "set_files_root", {"path": "/home/ann/Notes"})
        press(driver, "Skip — decide later")
        press(driver, "Continue")
        press(driver, "Open my brief")
        wait_for("the surface after the wizard", lambda: after_wizard(driver.text()), 20)

        # Two providers with keys and the cloud choice, told to the kernel through the shell.
        for provider in ("openai", "mistral"):
            invoke(driver, "model_byo_key_set", {"provider": provider})
        invoke(driver, "model_select", {"choice": "byo"})

        # The status centre: the chat model still downloads, so the pill stays whatever the sources.
        press(driver, "Setup status: ")
        wait_for("the status panel", lambda: "On-device search model" in driver.text(), 20)
        text = driver.text()
        for expected in ("Chat model\nDownloading…", "Gmail", "Synced", "Files"):
            check(expected in text, f"the status panel lacks {expected!r}: {text[-600:]!r}")
        # The shell forwards neither the retry nor the provider list nor the source registration, so
        # connecting leads to the browser tab, and says so.
        check("Connect a source in your browser" in text and "in the Brellwyn tab of your browser" in text,
              f"the status panel does not lead to the browser tab: {text[-600:]!r}")
        check("Connect Google" not in text, "the desktop window offers a connection the shell cannot carry out")
        driver.screenshot(os.path.join(args.out, "e2e-status-centre.png"))
        before = read(world.opened) if os.path.exists(world.opened) else ""
        press(driver, "Connect a source in your browser")
        wait_for("the browser tab to open", lambda: "Opened in your browser" in driver.text(), 20)
        wait_for("the default handler to get the chat page",
                 lambda: os.path.exists(world.opened) and "/ui/" in read(world.opened)[len(before):], 10)
        # The panel's controls show whole and take a click at their centre, at each width and theme.
        for width, height in ((720, 800), (1100, 800), (1280, 800), (720, 600)):
            driver.call("POST", f"/session/{driver.session}/window/rect", {"width": width, "height": height})
            for theme in ("light", "dark"):
                report = driver.script(HIT_TEST, theme)
                print(f"status centre {width}x{height} {theme}: {report['checked']} controls checked, "
                      f"{len(report['covered'])} covered")
                # Two frames first: the picture shows the theme just set, badges included.
                driver.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
                driver.screenshot(os.path.join(args.out, f"e2e-status-centre-{width}x{height}-{theme}.png"))
                check(report["covered"] == [], f"at {width} x {height} in {theme}, these controls are covered: {report['covered']}")
        driver.script(HIT_TEST, "light")
        driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 720, "height": 800})
        press(driver, "Setup status: ")

        press(driver, "Settings")
        wait_for("the Models panel", lambda: "Secondary" in driver.text(), 20)
        text = driver.text()
        for expected in ("OpenAI (GPT)", "Primary", "Mistral", "Heads up — cloud call will be billed", "Qwen3-8B",
                         "PASS", "FAIL", "UNKNOWN"):
            check(expected in text, f"the Models panel lacks {expected!r}: {text[:1500]!r}")
        driver.screenshot(os.path.join(args.out, "e2e-settings-models.png"))

        press(driver, "Remove", within="Mistral")
        wait_for("the removed key to go", lambda: "Mistral" not in driver.text() and "OpenAI (GPT)" in driver.text(), 20)
        log = os.path.join(world.data_dir, "logs", "sidecar.log")
        wait_for("the kernel to see the removal",
                 lambda: "DELETE /ipc/wizard/model/byo_key" in read(log), 10)
        check(invoke(driver, "model_state", {})["byo_providers"] == ["openai"], "the kernel still holds the key")
        driver.screenshot(os.path.join(args.out, "e2e-settings-removed.png"))

        # The gear closes settings again.
        press(driver, "Settings")
        wait_for("the surface after the wizard again", lambda: after_wizard(driver.text()), 20)
        print("settings scenario passed")
    finally:
        world.close()
