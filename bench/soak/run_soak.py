#!/usr/bin/env python3
"""The morning surface with the demo deck in the real shell, for a long time, its memory sampled.

The shell runs in the end-to-end tests' private world (Xvfb, private bus, local release server, the
dev-kernel as the kernel), driven through WebDriver: the wizard is completed through the page, the
deck is shown, and from then on the page runs by itself (its polls) while, with --activity cards,
one card after another (of --types only, if given) is opened every --open-every seconds, so the
editors mount and unmount. Every
--every seconds the shell's and the web process's memory are read from /proc (RSS, Pss and private
bytes, in MiB) with the page's count of DOM elements, and written as one CSV row to --csv.

    run_soak.py <the e2e arguments> [--minutes 60] [--every 60] [--activity cards|idle]
                [--open-every 15] [--types email_draft,file_diff,...] [--env NAME=VALUE ...]
                [--heavy-card] --csv FILE

--heavy-card adds an e-mail draft with a 10 MB body to the deck, outside the cycle of opened cards;
after the last sample it is opened and then closed (another card opened), and the web process's
RSS before it, while it is open and for three minutes after it closed is printed.

--env sets a variable in the shell's environment, which its WebKit processes inherit, to see what
a setting of the engine does to the curve (WEBKIT_DISABLE_COMPOSITING_MODE=1 draws without
accelerated compositing; JSC_useGenerationalGC=0 makes every collection a full one).
"""
import argparse
import csv
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402
import morning_e2e  # noqa: E402

FIELDS = ("minute", "shell_rss", "shell_pss", "shell_private", "web_rss", "web_pss", "web_private",
          "network_rss", "dom_elements")


def memory(pid):
    """RSS, Pss and private (clean + dirty) bytes of one process, in MiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
    private = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
    return tuple(round(v / 1024, 1) for v in (values.get("Rss", 0), values.get("Pss", 0), private))


def find_processes(driver_pid, shell_binary):
    """The shell (the process running the shell's binary under WebDriver) and its WebKit processes."""
    below = shell_e2e.descendants(driver_pid)
    shell = next((p for p in below if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(shell_binary)), None)
    if shell is None:
        raise shell_e2e.Failure("the shell does not run under WebDriver")
    mine = shell_e2e.descendants(shell)
    web = [p for p in mine if shell_e2e.comm(p).startswith("WebKitWebProces")]
    network = [p for p in mine if shell_e2e.comm(p).startswith("WebKitNetworkPr")]
    if len(web) != 1:
        raise shell_e2e.Failure(f"expected one web process, found {web}")
    return shell, web[0], network[0] if network else None


HEAVY_ID = "soak-heavy-mail"
HEAVY_START = "The heavy mail starts here."
HEAVY_BYTES = 10 * 1000 * 1000


def write_heavy_deck(world):
    """The demo deck with one e-mail draft whose body is 10 MB of short paragraphs."""
    with open(morning_e2e.DEMO_DECK, encoding="utf-8") as f:
        deck = json.load(f)
    email = next(card for card in deck if card["detail"]["type"] == "email_draft")
    paragraph = "<p>" + "A line of the heavy mail that goes on and on. " * 8 + "</p>"
    body = f"<p>{HEAVY_START}</p>" + paragraph * (HEAVY_BYTES // len(paragraph))
    deck.append(dict(email, id=HEAVY_ID, summary="the heavy mail", detail=dict(email["detail"], body_html=body)))
    path = os.path.join(world.root, "heavy-deck.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(deck, f)
    world.env["BRELLWYN_DEV_KERNEL_DECK_FILE"] = path


# Whether the page shows a text: a long mail is drawn read-only in its box's own tree.
HEAVY_SHOWN = """const roots = [document.body, ...Array.from(document.querySelectorAll('.rich-text-long'), (e) => e.shadowRoot)];
return roots.some((r) => r && r.textContent.includes(arguments[0]));"""


def heavy_card(driver, web, other):
    """Opens the heavy card, then another; the web process's RSS before, open and after, printed."""
    before = memory(web)[0]
    start = time.monotonic()
    shell_e2e.check(driver.async_script(morning_e2e.OPEN_CARD, HEAVY_ID), "no row for the heavy card")
    shell_e2e.wait_for("the heavy mail's text", lambda: driver.script(HEAVY_SHOWN, HEAVY_START), 120)
    shown = time.monotonic() - start
    open_peak = before
    for _ in range(6):
        time.sleep(5)
        open_peak = max(open_peak, memory(web)[0])
    shell_e2e.check(driver.async_script(morning_e2e.OPEN_CARD, other), "no row for the card after it")
    after = []
    for _ in range(18):
        time.sleep(10)
        after.append(memory(web)[0])
    print(f"heavy card: web RSS before {before} MiB; shown after {shown:.1f} s, highest while open {open_peak} MiB; "
          f"after it closed, every 10 s: {' '.join(str(a) for a in after)} MiB; lowest {min(after)} MiB "
          f"({min(after) - before:+.1f} MiB against before; goal: within 100 MiB)", flush=True)


def open_deck(world, driver, args):
    """The wizard completed as a newcomer does it, then the deck's rows on screen; the cards' ids."""
    driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1200, "height": 900})
    shell_e2e.wait_for_kernel(world)
    shell_e2e.wait_for("the wizard", lambda: "Pick the brain" in driver.text(), 60)
    morning_e2e.click_text(driver, "[role=radio]", "Skip — decide later")
    morning_e2e.click_text(driver, "button", "Continue")
    shell_e2e.wait_for("the wizard's last step", lambda: "You are set" in driver.text(), 20)
    morning_e2e.click_text(driver, "button", "Open my brief")
    shell_e2e.wait_for("the demo banner", lambda: any(b in driver.text() for b in morning_e2e.BANNERS), 30)
    cards = morning_e2e.invoke(driver, "get_morning_cards")
    shell_e2e.wait_for("the deck's rows", lambda: driver.script(
        "return document.querySelectorAll('[role=row][data-card-id]').length;") == len(cards), 20)
    return [(card["id"], card["detail"]["type"]) for card in cards]


def soak(world, args):
    """The samples, and the heavy card at the end if asked for."""
    if args.heavy_card:
        write_heavy_deck(world)
    driver, _ = shell_e2e.start_under_webdriver(world, args)
    cards = open_deck(world, driver, args)
    wanted = set(args.types.split(",")) if args.types else None
    ids = [card for card, kind in cards if (wanted is None or kind in wanted) and card != HEAVY_ID]
    if not ids:
        raise shell_e2e.Failure(f"no card of the types {args.types}; the deck has {cards}")
    shell, web, network = find_processes(driver.process.pid, args.shell)
    print(f"shell {shell}, web process {web}, network process {network}; {len(ids)} cards; "
          f"activity {args.activity}" + (f"; environment {' '.join(args.env)}" if args.env else ""), flush=True)
    with open(args.csv, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(FIELDS)
        start = time.monotonic()
        next_sample = start
        next_open = start + args.open_every
        opened = 0
        end = start + args.minutes * 60
        while True:
            now = time.monotonic()
            if now >= next_sample:
                dom = driver.script("return document.getElementsByTagName('*').length;")
                row = ((round((now - start) / 60, 1),) + memory(shell) + memory(web)
                       + ((memory(network)[0],) if network else ("",)) + (dom,))
                writer.writerow(row)
                out.flush()
                print(" ".join(f"{k}={v}" for k, v in zip(FIELDS, row)), flush=True)
                next_sample += args.every
                if next_sample > end + 1:
                    break
            if args.activity == "cards" and now >= next_open:
                card = ids[opened % len(ids)]
                driver.script("const row = document.querySelector(`[data-card-id=\"${arguments[0]}\"]`);"
                              "if (row) row.click(); return true;", card)
                opened += 1
                next_open += args.open_every
            time.sleep(max(0.0, min(next_sample, next_open if args.activity == "cards" else next_sample)
                           - time.monotonic()))
    print(f"{opened} cards opened", flush=True)
    if args.heavy_card:
        heavy_card(driver, web, ids[0])


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "kernel", "secret-key", "make-release", "release-server", "out", "csv"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--every", type=float, default=60, help="seconds between samples")
    parser.add_argument("--activity", choices=("cards", "idle"), default="cards")
    parser.add_argument("--open-every", type=float, default=15, help="seconds between opened cards")
    parser.add_argument("--types", help="open only cards of these detail types (comma-separated)")
    parser.add_argument("--heavy-card", action="store_true", help="the 10 MB mail, opened and closed at the end")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set in the shell's environment (and so its WebKit processes'); repeatable")
    args = parser.parse_args()
    for setting in args.env:
        name, equals, value = setting.partition("=")
        if not name or not equals:
            parser.error(f"--env wants NAME=VALUE, not {setting!r}")
        # The world copies this process's environment into the shell's when it is made.
        os.environ[name] = value
    return shell_e2e.run_in_world(args, lambda world: soak(world, args))


if __name__ == "__main__":
    sys.exit(main())
