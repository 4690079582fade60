import { fireEvent, render } from "@testing-library/react";
import { useKeyboard, type KeyMap } from "./useKeyboard";

function Harness({ map }: { map: Partial<KeyMap> }) {
  useKeyboard(map);
  return (
    <div>
      <input aria-label="field" />
      <input aria-label="box" type="checkbox" />
      <textarea aria-label="area" />
      <div aria-label="editable" contentEditable suppressContentEditableWarning>
        x
      </div>
      <button type="button">plain</button>
      <a href="#there">link</a>
      <span tabIndex={0}>citation</span>
      <div role="row" tabIndex={0}>
        <span role="gridcell">list row</span>
      </div>
      <div data-own-keys="">
        <div aria-label="diff pane" contentEditable={false}>
          <span>line</span>
        </div>
      </div>
    </div>
  );
}

describe("useKeyboard", () => {
  it("dispatches by name with Ctrl or Meta as one prefix; Shift letters and other combinations match nothing", () => {
    const hits: string[] = [];
    const map: Partial<KeyMap> = {
      j: () => hits.push("j"),
      " ": () => hits.push("space"),
      "Meta+Enter": () => hits.push("approve"),
      "Meta+z": () => hits.push("undo"),
      Escape: () => hits.push("escape"),
    };
    render(<Harness map={map} />);
    const press = (init: KeyboardEventInit, target: Element | Window = window) => {
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: "j" })).toBe(true);
    expect(press({ key: " " })).toBe(true);
    press({ key: "Enter", ctrlKey: true });
    press({ key: "Enter", metaKey: true });
    press({ key: "z", ctrlKey: true });
    press({ key: "Escape" });
    expect(hits).toEqual(["j", "space", "approve", "approve", "undo", "escape"]);

    hits.length = 0;
    expect(press({ key: "J", shiftKey: true })).toBe(false);
    press({ key: "j", ctrlKey: true });
    press({ key: "Z", ctrlKey: true, shiftKey: true });
    expect(press({ key: "Enter" })).toBe(false);
    press({ key: "x" });
    expect(hits).toEqual([]);
  });

  it("leaves key presses in text fields and editable elements alone", () => {
    const hits: string[] = [];
    const { getByLabelText } = render(<Harness map={{ j: () => hits.push("j"), " ": () => hits.push("space") }} />);
    for (const label of ["field", "area", "editable"]) {
      fireEvent.keyDown(getByLabelText(label), { key: "j" });
      fireEvent.keyDown(getByLabelText(label), { key: " " });
    }
    expect(hits).toEqual([]);
    fireEvent.keyDown(getByLabelText("box"), { key: "j" });
    expect(hits).toEqual(["j"]);
  });

  it("leaves a focused control its own space bar and Enter, and a key region all its keys", () => {
    const hits: string[] = [];
    const map: Partial<KeyMap> = {
      j: () => hits.push("j"),
      " ": () => hits.push("space"),
      "Meta+Enter": () => hits.push("approve"),
    };
    const { getByText } = render(<Harness map={map} />);
    const cases: [string, KeyboardEventInit, string[]][] = [
      ["plain", { key: " " }, []],
      ["link", { key: " " }, []],
      ["citation", { key: " " }, []],
      // Other keys on a control still reach the list.
      ["plain", { key: "j" }, ["j"]],
      ["citation", { key: "Enter", ctrlKey: true }, ["approve"]],
      // A list's row is a tab stop whose space bar is the list's.
      ["list row", { key: " " }, ["space"]],
      ["line", { key: "j" }, []],
      ["line", { key: " " }, []],
      ["line", { key: "Enter", ctrlKey: true }, []],
    ];
    for (const [target, init, expected] of cases) {
      hits.length = 0;
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      const el = getByText(target);
      (el.closest("[tabindex]") ?? el).dispatchEvent(event);
      expect([target, init.key, hits, event.defaultPrevented]).toEqual([target, init.key, expected, expected.length > 0]);
    }
  });

  it("stops listening when its view goes away", () => {
    const hits: string[] = [];
    const { unmount } = render(<Harness map={{ j: () => hits.push("j") }} />);
    unmount();
    fireEvent.keyDown(window, { key: "j" });
    expect(hits).toEqual([]);
  });
});
