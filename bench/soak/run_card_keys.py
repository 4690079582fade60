#!/usr/bin/env python3
"""What a j or k press costs on the morning list of 10,000 cards in the real shell's WebKit.

The shell runs in the end-to-end tests' private world (Xvfb, private bus, local release server, the
dev-kernel as the kernel, handed a deck of --cards cards), driven through WebDriver. In the page,
each press is a key event on the window; it is timed from the event to the moved focus ring (the
row marked selected) and to the next frame, as ui/bench/cardList.bench.ts does in Chromium. The
presses go ten down and ten up, --presses in all, in --rounds rounds; the figures of each round
and of all of them are printed with the goal (p95 at most 8 ms). Exits 0 when it measured.

    run_card_keys.py --shell ... --watcher ... --kernel ... --secret-key ... --make-release ...
                     --release-server ... --out DIR [--cards 10000] [--presses 200] [--rounds 3]
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import shell_e2e  # noqa: E402

GOAL_P95_MS = 8.0

PRESSES = """const [count, done] = arguments;
const focusMs = [], frameMs = [];
const press = (i) => {
  if (i === count) return done({focusMs, frameMs});
  const before = document.querySelector('[aria-selected="true"]');
  let t1 = null;
  const obs = new MutationObserver(() => {
    if (t1 === null && document.querySelector('[aria-selected="true"]') !== before) {
      t1 = performance.now();
      obs.disconnect();
      requestAnimationFrame(() => {
        focusMs.push(t1 - t0);
        frameMs.push(performance.now() - t0);
        setTimeout(() => press(i + 1), 0);
      });
    }
  });
  obs.observe(document.body, {subtree: true, attributes: true, attributeFilter: ['aria-selected']});
  const key = Math.floor(i / 10) % 2 === 0 ? 'j' : 'k';
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
};
press(0);"""


def deck(count):
    classes = ("READ", "REVERSIBLE", "IRREVERSIBLE", "EXTERNAL")
    return [{
        "id": f"bulk-{i}", "action_class": classes[i % 4], "created_at": f"@now-{i + 1}m", "status": "pending",
        "summary": f"Bulk card {i}", "detail": {"type": "generic", "content": f"Card {i}"},
        "grounding": {"model_version": "demo", "confidence": 0.5, "as_of": "today", "source_fact_ids": []},
    } for i in range(count)]


def figures(xs):
    s = sorted(xs)
    return s[len(s) // 2], s[int(len(s) * 0.95)], s[-1]


def presses(world, args):
    """The rounds of presses on a deck of --cards cards, their figures printed."""
    path = os.path.join(world.root, "bulk-deck.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(deck(args.cards), f)
    world.env["BRELLWYN_DEV_KERNEL_DECK_FILE"] = path
    world.env["BRELLWYN_DEV_KERNEL_COMPLETED"] = "1"
    driver, _ = shell_e2e.start_under_webdriver(world, args)
    driver.call("POST", f"/session/{driver.session}/window/rect", {"width": 1280, "height": 800})
    # A round of presses on a loaded machine outlasts WebDriver's default 30 s for a script.
    driver.call("POST", f"/session/{driver.session}/timeouts", {"script": 600_000})
    shell_e2e.wait_for_kernel(world)
    shell_e2e.wait_for("the list's rows", lambda: driver.script(
        "return !!document.querySelector('[role=row][data-card-id]');"), 60)
    all_focus, all_frame = [], []
    for r in range(args.rounds):
        got = driver.async_script(PRESSES, args.presses)
        all_focus += got["focusMs"]
        all_frame += got["frameMs"]
        m, p, x = figures(got["focusMs"])
        fm, fp, _ = figures(got["frameMs"])
        print(f"round {r + 1}: press to moved focus ring: median {m:.2f} ms, p95 {p:.2f} ms, max {x:.2f} ms; "
              f"to the next frame: median {fm:.2f} ms, p95 {fp:.2f} ms", flush=True)
    m, p, x = figures(all_focus)
    fm, fp, _ = figures(all_frame)
    rows = driver.script("return document.querySelectorAll('[role=row][data-card-id]').length;")
    print(f"{args.cards} cards, {len(all_focus)} presses in the shell's WebKit: press to moved focus ring "
          f"median {m:.2f} ms, p95 {p:.2f} ms (goal: at most {GOAL_P95_MS} ms), max {x:.2f} ms; "
          f"to the next frame median {fm:.2f} ms, p95 {fp:.2f} ms; rows in the page: {rows}; "
          f"load {os.getloadavg()[0]:.1f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "watcher", "kernel", "secret-key", "make-release", "release-server", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--cards", type=int, default=10000)
    parser.add_argument("--presses", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    return shell_e2e.run_in_world(args, lambda world: presses(world, args))


if __name__ == "__main__":
    sys.exit(main())
