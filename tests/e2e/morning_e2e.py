#!/usr/bin/env python3
"""The morning surface in the real shell under Xvfb: the local release, the wizard completed
through the page, then the demo banner and the deck; a draft, a file diff, and one approval that
reaches the kernel. Screenshots go to --out. Run through `shell_e2e.py morning ...`."""
import os
import re

from shell_e2e import INVOKE, World, check, read, start_under_webdriver, wait_for, wait_for_kernel

BANNERS = ("Demo · Connect real data to replace these cards", "Northstar Supply Co. · demo queue")

CLICK_TEXT = """const [selector, text] = arguments;
const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text) && !e.disabled);
if (el) el.click();
return !!el;"""

# Controls whose centre the status pill lies on, after every scrolling box is taken to its end.
UNDER_PILL = """const pill = document.querySelector('.status-pill');
for (const el of document.querySelectorAll('*')) if (el.scrollHeight > el.clientHeight + 1) el.scrollTop = el.scrollHeight;
const covered = [];
let checked = 0;
for (const el of document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')) {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (!r.width || !r.height || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
  checked++;
  const top = document.elementFromPoint(x, y);
  if (pill && top && pill.contains(top) && !pill.contains(el)) covered.push(el.outerHTML.slice(0, 80));
}
return {pill: !!pill, checked, covered};"""

WATCH_POLICY = """window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
return true;"""


def click_text(driver, selector, text):
    wait_for(f"{selector} {text!r}", lambda: driver.script(CLICK_TEXT, selector, text), 20)


def invoke(driver, name, args=None):
    answer = driver.async_script(INVOKE, name, args or {})
    check("ok" in answer, f"{name} answered {answer}")
    return answer["ok"]


def settle_and_shoot(driver, path):
    # Two frames after the last change, so the picture shows what the page drew.
    driver.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    driver.screenshot(path)


def scenario_morning(args):
    world = World(args)
    try:
        driver, _ = start_under_webdriver(world, args)
        driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1200, "height": 900})
        wait_for_kernel(world)

        wait_for("the wizard", lambda: "Pick the brain" in driver.text(), 40)
        driver.script(WATCH_POLICY)
        click_text(driver, "[role=radio]", "Skip — decide later")
        click_text(driver, "button", "Continue")
        wait_for("the wizard's last step", lambda: "You are set" in driver.text(), 20)
        click_text(driver, "button", "Open my brief")

        banner = wait_for("the demo banner", lambda: next((b for b in BANNERS if b in driver.text()), None), 30)
        print(f"banner: {banner}")
        cards = invoke(driver, "get_morning_cards")
        check(len(cards) > 0, "the kernel has no cards")
        wait_for("the deck's rows", lambda: driver.script("return document.querySelectorAll('[role=row][data-card-id]').length;")
                 == len(cards), 20)
        check("Connect real data" in driver.text(), "no connect button in the banner")
        settle_and_shoot(driver, os.path.join(args.out, "e2e-morning-list.png"))

        by_type = {card["detail"]["type"]: card for card in cards}
        check({"email_draft", "file_diff"} <= set(by_type), f"the deck's types: {sorted(by_type)}")
        row = "document.querySelector(`[data-card-id=\"${arguments[0]}\"]`)"

        email = by_type["email_draft"]
        driver.script(f"{row}.click(); return true;", email["id"])
        wait_for("the e-mail draft in its editor",
                 lambda: driver.script("const e = document.querySelector('.bn-editor'); return e ? e.innerText : '';").strip(), 30)
        check(email["detail"]["to"] in driver.text(), "the draft's recipient is not shown")
        settle_and_shoot(driver, os.path.join(args.out, "e2e-morning-email.png"))

        diff = by_type["file_diff"]
        driver.script(f"{row}.click(); return true;", diff["id"])
        wait_for("the file diff", lambda: driver.script("return document.querySelectorAll('.cm-mergeView .cm-editor').length;") == 2, 30)
        wait_for("the diff's lines", lambda: driver.script("return document.querySelectorAll('.cm-mergeView .cm-line').length;") > 0, 10)
        check(driver.script("return getComputedStyle(document.querySelector('.cm-content')).fontSize;") == "12px",
              "the diff's font is not 12 px")
        settle_and_shoot(driver, os.path.join(args.out, "e2e-morning-file-diff.png"))

        # The status pill lies on no control at any of the window sizes, in either theme.
        for theme in ("light", "dark"):
            driver.script("document.documentElement.dataset.theme = arguments[0]; return true;", theme)
            for width, height in ((720, 800), (1100, 800), (1280, 800), (720, 600)):
                driver.call("POST", f"/session/{driver.session}/window/rect", {"width": width, "height": height})
                driver.async_script("const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done(true)), 300);")
                report = driver.script(UNDER_PILL)
                print(f"{width}x{height} {theme}: pill {report['pill']}, {report['checked']} controls checked, "
                      f"{len(report['covered'])} covered")
                settle_and_shoot(driver, os.path.join(args.out, f"e2e-morning-{width}x{height}-{theme}.png"))
                check(report["covered"] == [], f"under the pill at {width}x{height} in {theme}: {report['covered']}")
        driver.script("document.documentElement.dataset.theme = 'light'; return true;")
        driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1200, "height": 900})

        # One approval from the open card's Draft column reaches the kernel; the next poll drops it.
        before = invoke(driver, "get_pending_count")
        click_text(driver, "[aria-label=Draft] button", "Approve")
        wait_for("the kernel to drop the approved card",
                 lambda: all(card["id"] != diff["id"] for card in invoke(driver, "get_morning_cards")), 10)
        check(invoke(driver, "get_pending_count") == before - 1, "the pending count did not go down")
        wait_for("the row to leave the list", lambda: not driver.script(f"return !!{row};", diff["id"]), 15)
        sidecar_log = read(os.path.join(world.data_dir, "logs", "sidecar.log"))
        check(re.search(r"POST /ipc/approve_card", sidecar_log), "the kernel's log shows no approval")

        violations = driver.script("return window.__violations;")
        check(violations == [], f"content policy violations: {violations}")
        print("morning scenario passed")
    finally:
        world.close()

