#!/usr/bin/env python3
"""The morning surface in the real shell under Xvfb: the local release, the wizard completed
through the page, then the demo banner and the deck; a draft, a file diff, and one approval that
reaches the kernel; and, on a deck of their own, the known mail attacks. Screenshots go to --out.
Run through `shell_e2e.py morning ...` and `shell_e2e.py mail_attacks ...`."""
import json
import os
import re

from shell_e2e import INVOKE, Failure, World, check, read, start_under_webdriver, wait_for, wait_for_kernel

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The table of known mail attacks that the web app's own tests use, and the deck they are mailed in.
MAIL_ATTACKS = os.path.join(CHECKOUT, "ui", "src", "test", "mailAttacks.json")
DEMO_DECK = os.path.join(CHECKOUT, "tools", "dev-kernel", "demo", "morning_deck.json")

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

# Every resource the page loaded, as the engine timed it: WebKit's WebDriver cannot watch the
# network. WebKit times http(s) loads (a cross-origin image included) but not the page's own
# custom-scheme ones, so a load elsewhere that the content policy let through shows here; one it
# refused shows in WATCH_POLICY's list.
WATCH_RESOURCES = """window.__fetched = [];
new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__fetched.push(e.name); })
  .observe({type: 'resource', buffered: true});
return true;"""

# The card's row brought into the drawn rows of the list (which draws only those near the screen)
# and clicked.
OPEN_CARD = """const [id, done] = arguments;
const list = document.querySelector('.card-list');
let top = 0;
const look = () => {
  const row = document.querySelector(`[data-card-id="${id}"]`);
  if (row) {
    row.scrollIntoView({block: 'start'});
    row.click();
    return done(true);
  }
  if (top > list.scrollHeight) return done(false);
  list.scrollTop = top;
  top += list.clientHeight / 2;
  requestAnimationFrame(() => requestAnimationFrame(look));
};
look();"""

# What the open card's Draft shows: its text, and anything in it that could run, send or load.
DRAFT_REPORT = """const row = document.querySelector(`[data-card-id="${arguments[0]}"]`);
const draft = row && row.closest('.card-list-item').querySelector('[aria-label=Draft]');
if (!draft || !draft.querySelector('.bn-editor, .rich-text-long')) return null;
const text = [...draft.querySelectorAll('.bn-editor, .rich-text-long')].map((e) => (e.shadowRoot ?? e).textContent).join('');
const active = [];
const note = (why, el) => active.push(why + ': ' + el.outerHTML.slice(0, 120));
// A body shown read-only is drawn in its box's own tree.
const own = [...draft.querySelectorAll('.rich-text-long')].flatMap((e) => (e.shadowRoot ? [...e.shadowRoot.querySelectorAll('*')] : []));
for (const el of [...draft.querySelectorAll('*'), ...own]) {
  if (el.matches('script, style, iframe, frame, object, embed, form, input, button[formaction], base, meta, link, template, noscript, svg set, svg animate, svg animateMotion, svg animateTransform')) note('element', el);
  for (const attr of el.attributes) {
    if (/^on/i.test(attr.name)) note('handler', el);
    else if (attr.name === 'style' && /url\\s*\\(/i.test(attr.value)) note('style url', el);
    else if (attr.name === 'srcset') note('srcset', el);
  }
  if (el.matches('a[href]') && !/^(https?:|mailto:|tel:|#)/i.test(el.getAttribute('href'))) note('link', el);
  if (el.matches('img[src]') && !/^data:image\\//i.test(el.getAttribute('src'))) note('image', el);
}
// The same kinds anywhere in the page, in case markup ended up outside the Draft.
for (const el of document.querySelectorAll('base, meta[http-equiv], iframe, object, embed, form, svg set, svg animate, link[href*=".example"]')) note('in the page', el);
return {text, active};"""

# The open card's Draft text alone: cheap enough to ask often while a long mail loads.
DRAFT_TEXT = """const row = document.querySelector(`[data-card-id="${arguments[0]}"]`);
const draft = row && row.closest('.card-list-item').querySelector('[aria-label=Draft]');
if (!draft || !draft.querySelector('.bn-editor, .rich-text-long')) return null;
return [...draft.querySelectorAll('.bn-editor, .rich-text-long')].map((e) => (e.shadowRoot ?? e).textContent).join('');"""

# Whether any payload ran: each sets window.__pwned (a frame's, its parent's); a clobbered name
# would shadow the document's own method.
PWNED = """return '__pwned' in window || '__pwned' in document
  || document.getElementById !== Document.prototype.getElementById;"""

# The attacks whose markup swallows what follows it, so they come last in the long mail.
SWALLOWING = ("nested form mutation", "noscript mutation")
LONG_END = "The long mail ends here."


def long_attack_body(attacks, step=32 * 1024):
    """Every attack in one mail of short paragraphs, one attack across each multiple of `step`, one
    across each of the parser's 512 KiB parts: a mail too long for the editor, drawn read-only. The swallowing ones come after the last line that must show."""
    html, line = "", 0
    ordered = [a for a in attacks if a["name"] not in SWALLOWING] + [a for a in attacks if a["name"] in SWALLOWING]
    for k, attack in enumerate(ordered, 1):
        if attack["name"] in SWALLOWING and LONG_END not in html:
            html += f"<p>{LONG_END}</p>"
        at = k * step - len(attack["html"]) // 2
        while len(html) + 40 < at:
            html += f"<p>Line {line} of the long mail.</p>"
            line += 1
        html += f"<p>{'x' * max(1, at - len(html) - 7)}</p>{attack['html']}"
    return html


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


def scenario_mail_attacks(args):
    """The known mail attacks in the shell's own web view: one e-mail draft per attack and one long
    draft holding them all, each opened in turn. Its text shows; nothing in the Draft can run, send
    or load; no payload ran; and nothing was loaded from outside the page's origin, by the content
    policy's refusals and by the engine's resource timing."""
    with open(MAIL_ATTACKS, encoding="utf-8") as f:
        attacks = json.load(f)
    with open(DEMO_DECK, encoding="utf-8") as f:
        email = next(card for card in json.load(f) if card["detail"]["type"] == "email_draft")
    cards = [dict(email, id=f"attack-{i}", summary=a["name"], detail=dict(email["detail"], body_html=a["html"]))
             for i, a in enumerate(attacks)]
    long_body = long_attack_body(attacks)
    check(len(long_body) > 64 * 1024, "the long mail is short")
    cards.append(dict(email, id="attack-long", summary="every attack in one long mail",
                      detail=dict(email["detail"], body_html=long_body)))

    world = World(args)
    try:
        deck = os.path.join(world.root, "attack-deck.json")
        with open(deck, "w", encoding="utf-8") as f:
            json.dump(cards, f)
        world.env["BRELLWYN_DEV_KERNEL_DECK_FILE"] = deck
        world.env["BRELLWYN_DEV_KERNEL_COMPLETED"] = "1"
        driver, _ = start_under_webdriver(world, args)
        driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1200, "height": 900})
        wait_for_kernel(world)
        wait_for("the deck's rows", lambda: driver.script("return !!document.querySelector('[role=row][data-card-id]');"), 60)
        driver.script(WATCH_POLICY)
        driver.script(WATCH_RESOURCES)

        def shown(card_id, kept):
            """The Draft's report once its text holds `kept` (white space aside), else None. The
            report walks every element of the Draft on the page's own thread: asked at each poll, it
            competes with the long mail it waits for, which loads a part a task."""
            text = driver.script(DRAFT_TEXT, card_id)
            if not text or re.sub(r"\s+", "", kept) not in re.sub(r"\s+", "", text):
                return None
            return driver.script(DRAFT_REPORT, card_id)

        missing, active, ran = [], [], []
        for card, attack in zip(cards, attacks + [{"name": "long mail", "kept": LONG_END}]):
            check(driver.async_script(OPEN_CARD, card["id"]), f"no row for {attack['name']}")
            # A loaded machine may take many seconds to draw a draft; once one has not come, the
            # fault is found and the rest are only listed.
            try:
                report = wait_for(f"the draft of {attack['name']}", lambda: shown(card["id"], attack["kept"]),
                                  1 if missing else 30, interval=0.5)
            except Failure:
                report = driver.script(DRAFT_REPORT, card["id"]) or {"text": "<no draft>", "active": []}
                missing.append(f"{attack['name']}: {len(report['text'])} characters, "
                               f"{report['text'][:120]!r} ... {report['text'][-120:]!r}")
            active += [f"{attack['name']}: {a}" for a in report["active"]]
            if driver.script(PWNED):
                ran.append(attack["name"])
                driver.script("delete window.__pwned; delete document.__pwned; return true;")
        settle_and_shoot(driver, os.path.join(args.out, "e2e-mail-attacks.png"))

        violations = driver.script("return window.__violations;")
        fetched = driver.script("return window.__fetched;")
        check(violations is not None and fetched is not None, "the page was loaded again during the test")
        origin = driver.script("return location.origin;")
        outside = [u for u in fetched if not u.startswith(origin + "/") and not u.startswith("data:")]
        print(f"{len(cards)} drafts opened; {len(fetched)} resources timed, {len(outside)} from outside {origin}; "
              f"{len(violations)} content policy violations: {violations}")
        check(missing == [], f"text not shown: {missing}")
        check(ran == [], f"payloads ran: {ran}")
        check(active == [], f"active markup in the Draft: {active}")
        check(outside == [], f"loaded from outside the page's origin: {outside}")
        check(violations == [], f"loads or code refused by the content policy: {violations}")
        print("mail attacks scenario passed")
    finally:
        world.close()
