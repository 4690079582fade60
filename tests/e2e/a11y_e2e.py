"""The accessibility engine (axe-core, as the web app's browser suite runs it) in the real shell's
WebKit: the wizard, the surface after it with a card open, settings and the status centre, at
1280 x 800 and 720 x 600, light and dark. Prints the findings by rule; fails on one that the
allow-list (ui/e2e/a11y-allowed.json, shared with the browser suite) does not name. Run through
`shell_e2e.py a11y ...`."""
import json
import os
import re
from collections import defaultdict

from shell_e2e import Failure, World, check, start_under_webdriver, wait_for, wait_for_kernel

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
AXE = os.path.join(CHECKOUT, "ui", "node_modules", "axe-core", "axe.min.js")
ALLOWED = os.path.join(CHECKOUT, "ui", "e2e", "a11y-allowed.json")
TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]
SIZES = ((1280, 800), (720, 600))

RUN = """const [tags, done] = [arguments[0], arguments[arguments.length - 1]];
const within = (target) => {
  const classes = [];
  for (let el = document.querySelector(target)?.parentElement ?? null; el; el = el.parentElement) {
    const c = el.getAttribute('class');
    if (c) classes.push(c);
  }
  return classes.join(' ');
};
axe.run(document, {runOnly: {type: 'tag', values: tags}, resultTypes: ['violations']}).then(
  (r) => done(r.violations.flatMap((v) => v.nodes.map((n) => ({rule: v.id, target: n.target.join(' '), html: n.html.slice(0, 200),
                                                             within: within(n.target.join(' '))})))),
  (e) => done({error: String(e)}));"""

CLICK_TEXT = """const [selector, text] = arguments;
const el = [...document.querySelectorAll(selector)].find((e) => (e.getAttribute('aria-label') || e.textContent).includes(text) && !e.disabled);
if (el) el.click();
return !!el;"""


def allowed_by(finding, entries):
    for entry in entries:
        pattern = re.compile(entry["node"], re.I)
        if entry["rule"] == finding["rule"] and any(pattern.search(finding[k]) for k in ("target", "html", "within")):
            return entry["why"]
    return None


def scenario_a11y(args):
    with open(AXE, encoding="utf-8") as f:
        axe_source = f.read()
    with open(ALLOWED, encoding="utf-8") as f:
        allowed = json.load(f)
    entries = allowed["named"] + allowed["elsewhere"]
    world = World(args)
    # A download runs for the whole scenario, so the status centre has work to show.
    world.env["BRELLWYN_DEV_KERNEL_DOWNLOAD_MS"] = "600000"
    by_rule = defaultdict(set)
    ours = []

    try:
        driver, _ = start_under_webdriver(world, args)
        wait_for_kernel(world)

        def click(selector, text):
            wait_for(f"{selector} {text!r}", lambda: driver.script(CLICK_TEXT, selector, text), 20)

        def sweep(state):
            for width, height in SIZES:
                driver.call("POST", f"/session/{driver.session}/window/rect", {"width": width, "height": height})
                for theme in ("light", "dark"):
                    driver.script("document.documentElement.dataset.theme = arguments[0];", theme)
                    driver.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
                    if not driver.script("return typeof axe !== 'undefined';"):
                        driver.script(axe_source + "\n;return true;")
                    found = driver.async_script(RUN, TAGS)
                    check(isinstance(found, list), f"axe-core did not run: {found}")
                    print(f"{state} {width}x{height} {theme}: {len(found)} findings", flush=True)
                    for finding in found:
                        by_rule[finding["rule"]].add(f"{state}: {finding['target']}")
                        if allowed_by(finding, entries) is None:
                            ours.append(f"{state} {width}x{height} {theme}: {finding['rule']} {finding['target']} {finding['html']}")
            driver.script("document.documentElement.dataset.theme = 'light';")

        wait_for("the wizard", lambda: "Pick the brain" in driver.text(), 40)
        sweep("wizard")
        click("[role=radio]", "Use the local model")
        click("button", "Start download")
        wait_for("the download's progress", lambda: driver.script("return !!document.querySelector('[role=progressbar]');"), 20)
        sweep("wizard download")
        click("[role=radio]", "Skip — decide later")
        click("button", "Continue")
        wait_for("the wizard's last step", lambda: "You are set" in driver.text(), 20)
        click("button", "Open my brief")
        wait_for("the surface after the wizard",
                 lambda: "Brellwyn chat is open in your browser" in driver.text() or driver.script("return document.querySelectorAll('[role=row][data-card-id]').length;") > 0, 30)
        sweep("after the wizard")
        if driver.script("return document.querySelectorAll('[role=row][data-card-id]').length;") > 0:
            driver.script("document.querySelector('[role=row][data-card-id]').click(); return true;")
            driver.async_script("const done = arguments[0]; setTimeout(() => done(true), 1500);")
            sweep("morning open card")
            driver.script("document.querySelector('[role=row][data-card-id]').click(); return true;")
        click("button", "Setup status: ")
        wait_for("the status panel", lambda: "On-device search model" in driver.text(), 20)
        sweep("status centre")
        click("button", "Setup status: ")
        click("button", "Settings")
        wait_for("the Models panel", lambda: "Which brain powers your briefs" in driver.text(), 20)
        click("button", "+ Add a provider")
        sweep("settings with the key form")
        # The closed provider drop-down in the dark theme, drawn by WebKit's own control.
        driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1280, "height": 800})
        driver.script("document.documentElement.dataset.theme = 'dark'; document.querySelector('.key-form select').scrollIntoView(); return true;")
        driver.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        driver.screenshot(os.path.join(args.out, "e2e-a11y-key-form-dark.png"))
        select = driver.script("const s = getComputedStyle(document.querySelector('.key-form select')); "
                               "return [s.colorScheme, s.backgroundColor, s.color];")
        print(f"provider drop-down in the dark theme: color-scheme {select[0]}, background {select[1]}, text {select[2]}")
    finally:
        world.close()

    lines = [f"{rule}: {len(nodes)} distinct nodes" for rule, nodes in sorted(by_rule.items())]
    print("axe-core findings by rule in the shell:\n" + ("\n".join(lines) or "none"))
    if ours:
        raise Failure("accessibility findings of ours in the shell:\n" + "\n".join(sorted(set(ours))[:40]))
    print("a11y scenario passed")
