#!/usr/bin/env python3
"""Long card content in the real shell: e-mail drafts of many sizes and shapes, and JSON diffs of
long lists, each in a world of its own (the end-to-end tests' private world, the dev-kernel as the
kernel, its deck the case's cards), driven through WebDriver.

For each case, from the click that opens the card until all of it is drawn: the longest main-thread
task (a timer chain in the page: the longest gap between two of its turns, WebKitGTK having no
long-task entries), how many passed 200 ms, the slowest answer to j and k pressed while it loads and
after (from the press to the focus moving), and the web process's resident size at idle and at its
peak (sampled every 50 ms, and its high-water mark). For a mail it also types one word at the
start, in the middle and at the end of the body (each in a copy of the card), approves, and reads
back from the kernel what reached it: the whole body with the word (its text compared character for
character with what the editor showed plus the word), or, for a body shown read-only, nothing but
the approval (the kernel's copy unchanged, no edit_card in its log).

    run_long_content_bench.py <the e2e arguments> [--only TEXT] [--csv FILE]

Goals: no task over 200 ms, every j/k answered within 100 ms, the web peak under 1.5x idle for
1 MB. It prints one line per case and a table at the end, and exits 0 when it measured.
"""
import argparse
import csv
import json
import os
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "soak"))
import shell_e2e  # noqa: E402
from run_soak import find_processes, memory  # noqa: E402

KIB = 1024
MIB = 1024 * 1024
SIZES = (("1 KiB", KIB), ("4 KiB", 4 * KIB), ("16 KiB", 16 * KIB), ("16 KiB + 1", 16 * KIB + 1), ("128 KiB", 128 * KIB), ("200 KiB", 200 * KIB),
         ("1 MB", MIB), ("10 MB", 10 * MIB))
END = "The mail ends here."
WORD = "ZQX"
# Multi-byte text and emoji in every line, so a cut anywhere meets them.
LINE = "the shipment left — é 中 😀👍🏽👩‍👩‍👧 says"


def unit(shape, i):
    if shape == "paragraphs" or shape in ("one div", "nested 500"):
        return f"<p>Paragraph {i}: {LINE} <b>Ana</b>.</p>"
    if shape == "br lines":
        return f"Line {i}: {LINE} Ana.<br>"
    if shape == "table":
        return f"<tr><td>Row {i}</td><td>{LINE} <b>Ana</b>.</td></tr>"
    raise ValueError(shape)


WRAP = {"paragraphs": ("", ""), "br lines": ("", ""), "one div": ('<div dir="ltr">', "</div>"),
        "table": ("<table><tbody>", "</tbody></table>"), "nested 500": ("<div>" * 500, "</div>" * 500)}


def body(shape, size):
    """A body of `size` characters of one shape, its last line saying it ends."""
    open_, close = WRAP[shape]
    last = (f"<tr><td>{END}</td><td>{{}}</td></tr>" if shape == "table" else
            f"{END} {{}}" if shape == "br lines" else f"<p>{END} {{}}</p>")
    room = size - len(open_) - len(close) - len(last.format(""))
    parts, used, i = [], 0, 0
    while True:
        u = unit(shape, i)
        if used + len(u) > room:
            break
        parts.append(u)
        used += len(u)
        i += 1
    html = open_ + "".join(parts) + last.format("x" * (room - used)) + close
    assert len(html) == size, (shape, size, len(html))
    return html


def json_case(n):
    before = [{"id": f"item-{i}", "qty": i % 50, "zone": "EU"} for i in range(n)]
    after = [{"id": "first-new", "qty": 1, "zone": "US"}] + before[1:n - 1] + [{"id": "last-new", "qty": 2, "zone": "US"}]
    return {"type": "json_diff", "before": before, "after": after}


RECEIPT = {"model_version": "bench", "confidence": 0.5, "as_of": "now", "source_fact_ids": []}


def card(card_id, summary, detail, hours_ago):
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 3600 * hours_ago))
    return {"id": card_id, "action_class": "IRREVERSIBLE", "created_at": created, "status": "pending",
            "summary": summary, "detail": detail, "grounding": RECEIPT}


# The page's watch: a timer chain whose longest gap between turns is the longest task, and the
# moments the focus moved to another card.
PROBE = """const p = window.__probe = {longest: 0, over200: 0, over200At: [], moves: [], running: true};
const opened = performance.now();
if (PerformanceObserver.supportedEntryTypes.includes('longtask')) p.longtask = true;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  const gap = now - last;
  if (gap > p.longest) p.longest = gap;
  if (gap > 200) {
    p.over200++;
    // When each long task began, in seconds from the open, and how long it took.
    p.over200At.push([Math.round(last - opened) / 1000, Math.round(gap)]);
  }
  last = now;
  if (p.running) setTimeout(tick, 0);
};
setTimeout(tick, 0);
// The click that opens the card moves the focus to it: that is no answer to a key.
let focused = arguments[0];
new MutationObserver(() => {
  const now = document.querySelector('[data-card-id][aria-selected="true"]')?.getAttribute('data-card-id');
  if (!now || now === focused) return;
  focused = now;
  p.moves.push(Date.now());
}).observe(document, {subtree: true, attributes: true, attributeFilter: ['aria-selected']});
return true;"""

DRAFT = """const row = document.querySelector(`[data-card-id="${arguments[0]}"]`);
return row && row.closest('.card-list-item').querySelector('[aria-label=Draft] .preview');"""

# Where the open card stands: whether all of its content is drawn, and whether Edit can be pressed.
STATE = DRAFT.replace("return row &&", "const preview = row &&") + """
if (!preview) return {settled: false};
const end = arguments[1];
const editor = preview.querySelector('.bn-editor');
const long = preview.querySelector('.rich-text-long')?.shadowRoot;
const edit = [...preview.querySelectorAll('button')].find((b) => b.textContent === 'Edit');
const json = preview.querySelector('.json-diff');
let settled = false;
if (json) settled = !json.hasAttribute('aria-busy') && !!json.querySelector('.json-diff-line, pre');
else if (long) settled = !!long.lastElementChild && long.lastElementChild.textContent.includes(end) && !!preview.querySelector('.preview-note');
else if (editor) settled = editor.textContent.includes(end) && !!edit && !edit.disabled;
return {settled, editable: !!editor && !preview.querySelector('.rich-text-long') && !!edit && !edit.disabled, note: preview.querySelector('.preview-note')?.textContent ?? null,
        editDisabled: edit ? edit.disabled : null};"""

CLICK_IN_DRAFT = DRAFT.replace("return row &&", "const preview = row &&") + """
const b = preview && [...preview.querySelectorAll('button')].find((b) => b.textContent === arguments[1] && !b.disabled);
if (b) b.click();
return !!b;"""

EDITABLE_NOW = DRAFT.replace("return row &&", "const preview = row &&") + "\nreturn !!preview?.querySelector('.bn-editor')?.isContentEditable;"
EDITOR_TEXT = DRAFT.replace("return row &&", "const preview = row &&") + "\nreturn preview?.querySelector('.bn-editor')?.textContent ?? '';"

FOCUS_EDITOR = DRAFT.replace("return row &&", "const preview = row &&") + "\npreview.querySelector('.bn-editor').focus(); return true;"
MIDDLE_BLOCK = DRAFT.replace("return row &&", "const preview = row &&") + """
const blocks = preview.querySelectorAll('.bn-editor .bn-inline-content');
const el = blocks[Math.floor(blocks.length / 2)];
el.scrollIntoView({block: 'center'});
return el;"""

TEXT_OF = """const t = document.createElement('template'); t.innerHTML = arguments[0]; return t.content.textContent;"""


def kernel_get(world, route):
    auth = json.loads(shell_e2e.read(os.path.join(world.data_dir, "auth.json")))
    request = urllib.request.Request(f"http://127.0.0.1:{auth['port']}/{route}", headers={"X-Brellwyn-Token": auth["token"]})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.loads(reply.read())


def press(driver, keys):
    """One press of `keys` together (a modifier first, then the key)."""
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    driver.call("POST", f"/session/{driver.session}/actions", {"actions": [{"type": "key", "id": "keys", "actions": down + up}]})
    driver.call("DELETE", f"/session/{driver.session}/actions")


def type_text(driver, text):
    keys = []
    for ch in text:
        keys += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    driver.call("POST", f"/session/{driver.session}/actions", {"actions": [{"type": "key", "id": "keys", "actions": keys}]})
    driver.call("DELETE", f"/session/{driver.session}/actions")


class Sampler(threading.Thread):
    """The web process's resident size and Pss, every 50 ms, until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_rss, self.peak_pss, self.stop = pid, 0.0, 0.0, threading.Event()

    def run(self):
        while not self.stop.is_set():
            rss, pss, _ = memory(self.pid)
            self.peak_rss, self.peak_pss = max(self.peak_rss, rss), max(self.peak_pss, pss)
            time.sleep(0.05)


def high_water(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return round(int(line.split()[1]) / 1024, 1)
    return 0.0


def open_world(args, cards):
    world = shell_e2e.World(args)
    deck = os.path.join(world.root, "deck.json")
    with open(deck, "w", encoding="utf-8") as f:
        json.dump(cards, f, ensure_ascii=False)
    world.env["BRELLWYN_DEV_KERNEL_DECK_FILE"] = deck
    world.env["BRELLWYN_DEV_KERNEL_COMPLETED"] = "1"
    driver, _ = shell_e2e.start_under_webdriver(world, args)
    driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1100, "height": 800})
    shell_e2e.wait_for_kernel(world)
    shell_e2e.wait_for("the deck's rows", lambda: driver.script(
        "return document.querySelectorAll('[role=row][data-card-id]').length;") == len(cards), 120)
    return world, driver


def measure_open(world, driver, card_id, pid):
    """Opens the card and measures until it has settled; j and k pressed on a schedule meanwhile."""
    time.sleep(1.0)
    idle_rss, idle_pss, _ = memory(pid)
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    sampler = Sampler(pid)
    sampler.start()
    driver.script(PROBE, card_id)
    start = time.time()
    driver.script("document.querySelector(`[data-card-id=\"${arguments[0]}\"]`).click(); return true;", card_id)
    presses, schedule, settled_at, state = [], [0.05, 0.3, 0.8, 1.5, 3, 6, 12, 24, 48, 96, 192], None, {}
    after = 0
    while after < 2:
        now = time.time() - start
        if schedule and now >= schedule[0]:
            schedule.pop(0)
            presses.append(time.time())
            press(driver, "j" if len(presses) % 2 else "k")
            continue
        state = driver.script(STATE, card_id, END) or {}
        if state.get("settled") and settled_at is None:
            settled_at = time.time() - start
        if settled_at is not None:
            presses.append(time.time())
            press(driver, "j" if len(presses) % 2 else "k")
            after += 1
            time.sleep(0.3)
        elif now > 280:
            break
        else:
            time.sleep(0.05)
    # Back on the big card, so its row is the focused one for what follows.
    if len(presses) % 2:
        presses.append(time.time())
        press(driver, "k")
    time.sleep(0.5)
    probe = driver.script("window.__probe.running = false; return window.__probe;")
    sampler.stop.set()
    sampler.join()
    answers = [round(moved - pressed * 1000) for pressed, moved in zip(presses, probe["moves"])]
    return {"settled_s": round(settled_at, 2) if settled_at is not None else None, "longest_ms": round(probe["longest"]),
            "over200": probe["over200"], "over200_at": probe["over200At"], "slowest_jk_ms": max(answers) if answers else None,
            "jk_presses": len(presses), "jk_moves": len(probe["moves"]), "idle_rss": idle_rss, "idle_pss": idle_pss,
            "peak_rss": max(sampler.peak_rss, high_water(pid)), "peak_pss": sampler.peak_pss,
            "editable": state.get("editable"), "note": state.get("note"), "edit_disabled": state.get("editDisabled")}


def edit_and_approve(world, driver, card_id, where, original_html):
    """Edit, the word typed at `where`, Approve; what the kernel holds then, against what it should."""
    state = shell_e2e.wait_for("the draft", lambda: (lambda s: s if s and s.get("settled") else None)(
        driver.script(STATE, card_id, END)), 240)
    if not state.get("editable"):
        driver.script(CLICK_IN_DRAFT, card_id, "Approve")
        shell_e2e.wait_for("the approval", lambda: kernel_get(world, f"ipc/get_card_detail?card_id={card_id}")["status"] == "approved", 60)
        kept = kernel_get(world, f"ipc/get_card_detail?card_id={card_id}")["detail"]["body_html"]
        edits = shell_e2e.read(os.path.join(world.data_dir, "logs", "sidecar.log")).count("POST /ipc/edit_card")
        return "nothing sent" if kept == original_html and edits == 0 else f"CHANGED ({edits} edit_card)"
    shell_e2e.check(driver.script(CLICK_IN_DRAFT, card_id, "Edit"), "no Edit button")
    shell_e2e.wait_for("the editor to be editable", lambda: driver.script(EDITABLE_NOW, card_id), 30)
    shown_text = driver.script(EDITOR_TEXT, card_id)
    # The caret as a user puts it: at the very start or end, or a click on the block in the middle.
    if where == "middle":
        driver.script(MIDDLE_BLOCK, card_id).click()
    else:
        driver.script(FOCUS_EDITOR, card_id)
        press(driver, "\ue009\ue011" if where == "start" else "\ue009\ue010")
    time.sleep(0.2)
    type_text(driver, WORD)
    shell_e2e.wait_for("the word in the editor", lambda: WORD in (driver.script(EDITOR_TEXT, card_id) or ""), 60)
    time.sleep(0.3)
    shell_e2e.check(driver.script(CLICK_IN_DRAFT, card_id, "Approve"), "no Approve button")
    shell_e2e.wait_for("the approval", lambda: kernel_get(world, f"ipc/get_card_detail?card_id={card_id}")["status"] == "approved", 60)
    sent = kernel_get(world, f"ipc/get_card_detail?card_id={card_id}")["detail"]["body_html"]
    got = driver.script(TEXT_OF, sent)
    shown = driver.script(TEXT_OF, original_html)
    at = got.find(WORD)
    want = shown_text[:at] + WORD + shown_text[at:]
    placed = {"start": at == 0, "end": at == len(shown_text), "middle": 0 < at < len(shown_text)}[where]
    if got == want and shown_text == shown and placed:
        return "original + word"
    first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return (f"DIFFERS at {first} of {len(want)} (sent {len(got)} chars, word at {at}"
            f"{'; the editor showed less' if shown_text != shown else ''})")


def run_case(args, label, kind, detail, mail_html):
    # A word is typed in three copies of a body the editor may hold; a longer body is shown read-only
    # and needs one (three would triple what every poll of the list carries).
    copies = ("start", "middle", "end") if mail_html is not None and len(mail_html) <= 64 * KIB else ("open",)
    cards = [card(f"big-{c}", f"{label} ({c})", detail, 0.1 * n) for n, c in enumerate(copies)]
    cards.append(card("next", "The next card", {"type": "generic", "content": "small"}, 5))
    # A short mail opened and closed first, so the editors' code is loaded and compiled before the
    # case: its first opening's cost is the code's, whatever the content.
    cards.append(card("warm", "A short mail", {"type": "email_draft", "to": "a@example.com", "subject": "s",
                                               "body_html": "<p>Hello</p>"}, 6))
    world, driver = open_world(args, cards)
    try:
        _, web, _ = find_processes(driver.process.pid, args.shell)
        row = "document.querySelector(`[data-card-id=\"${arguments[0]}\"]`)"
        driver.script(f"{row}.click(); return true;", "warm")
        shell_e2e.wait_for("the short mail's editor", lambda: (driver.script(STATE, "warm", "Hello") or {}).get("settled"), 120)
        driver.script(f"{row}.click(); return true;", "warm")
        figures = measure_open(world, driver, cards[0]["id"], web)
        sent = {}
        if mail_html is not None:
            for c in copies:
                if c != copies[0]:
                    driver.script("document.querySelector(`[data-card-id=\"${arguments[0]}\"]`).click(); return true;", f"big-{c}")
                sent[c] = edit_and_approve(world, driver, f"big-{c}", c, mail_html)
        return dict(figures, sent=sent)
    finally:
        world.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "kernel", "secret-key", "make-release", "release-server", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--only", default="", help="run only the cases whose label holds one of these (comma-separated)")
    parser.add_argument("--csv", help="write the figures here too")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    cases = []
    for shape in ("paragraphs", "br lines", "one div", "table", "nested 500"):
        for name, size in SIZES:
            if size < 8 * KIB and shape != "paragraphs":
                continue
            html = body(shape, size)
            cases.append((f"{shape} {name}", "mail", {"type": "email_draft", "to": "ana@example.com", "subject": "Bench",
                                                      "body_html": html}, html))
    for n in (1000, 10000, 100000):
        cases.append((f"JSON diff {n:,} items", "json", json_case(n), None))
    wanted = args.only.split(",")
    cases = [c for c in cases if any(w in c[0] for w in wanted)]
    load = os.getloadavg()
    print(f"{len(cases)} cases; load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", flush=True)
    rows = []
    for label, kind, detail, html in cases:
        try:
            r = run_case(args, label, kind, detail, html)
        except shell_e2e.Failure as failure:
            r = {"error": str(failure)}
        r["label"], r["load"] = label, round(os.getloadavg()[0], 1)
        rows.append(r)
        print(json.dumps(r, ensure_ascii=False), flush=True)
    print("\n| case | shown | sent after a word at start / middle / end | longest task ms (>200) | slowest j/k ms | web idle → peak RSS MiB (x) | load |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        if "error" in r:
            print(f"| {r['label']} | error: {r['error']} |||||| {r['load']} |")
            continue
        shown = "JSON" if not r["sent"] else ("editable" if r["editable"] else "read-only")
        sent = (r["sent"]["open"] if "open" in r["sent"] else " / ".join(r["sent"].get(c, "") for c in ("start", "middle", "end"))) if r["sent"] else "n/a"
        ratio = r["peak_rss"] / r["idle_rss"] if r["idle_rss"] else 0
        print(f"| {r['label']} | {shown} | {sent} | {r['longest_ms']} ({r['over200']}) | {r['slowest_jk_ms']} | "
              f"{r['idle_rss']:.0f} → {r['peak_rss']:.0f} ({ratio:.2f}x) | {r['load']} |")
    print("goals: longest task ≤ 200 ms, slowest j/k ≤ 100 ms, web peak < 1.5x idle for 1 MB")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=sorted({k for r in rows for k in r}))
            w.writeheader()
            for r in rows:
                w.writerow({k: json.dumps(v, ensure_ascii=False) if isinstance(v, dict) else v for k, v in r.items()})
    return 0


if __name__ == "__main__":
    sys.exit(main())
