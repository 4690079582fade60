import { render, screen } from "@testing-library/react";
import JsonDiffView, { createDiffer, JSON_DIFF_STYLE_ID } from "./JsonDiffView";

describe("JsonDiffView", () => {
  it("shows No differences. and the value for equal inputs, with one style element for the page", () => {
    const value = { a: 1, list: [{ id: "x" }] };
    render(
      <>
        <JsonDiffView before={value} after={structuredClone(value)} />
        <JsonDiffView before={[1]} after={[2]} />
      </>,
    );
    expect(screen.getByText("No differences.")).toBeInTheDocument();
    expect(screen.getByText(/"list": \[/)).toBeInTheDocument();
    expect(document.querySelectorAll(`#${JSON_DIFF_STYLE_ID}`)).toHaveLength(1);
  });

  it("matches list elements by id, else by their JSON text, and makes no text diffs", () => {
    const differ = createDiffer();
    const a = { id: "a", qty: 1 };
    const b = { id: "b", qty: 2 };
    // Moved, with one member changed: the same element by id, not a delete and an add.
    const moved = differ.diff({ items: [a, b] }, { items: [b, { ...a, qty: 5 }] }) as Record<string, Record<string, unknown>>;
    const items = moved.items!;
    expect(Object.keys(items).filter((k) => k.startsWith("_")).sort()).toEqual(["_1", "_t"]);
    expect(items._1).toEqual(["", 0, 3]);
    expect(items["1"]).toEqual({ qty: [1, 5] });
    // Without ids the whole JSON text decides: a moved element is the same element.
    const plain = differ.diff([{ n: 1 }, { n: 2 }], [{ n: 2 }, { n: 1 }]) as Record<string, unknown>;
    expect(Object.values(plain).some((v) => Array.isArray(v) && v[2] === 3)).toBe(true);
    expect(differ.diff({ s: "a long text ".repeat(20) }, { s: "a long text ".repeat(21) })).toEqual({
      s: ["a long text ".repeat(20), "a long text ".repeat(21)],
    });
  });

  it("draws additions, deletions and changes with escaped values", () => {
    const { container } = render(
      <JsonDiffView before={{ keep: 1, gone: "<b>x</b>", old: 1 }} after={{ keep: 1, old: 2, added: "<img src=x onerror=alert(1)>" }} />,
    );
    expect(container.querySelector(".jsondiffpatch-added")).toHaveTextContent("<img src=x onerror=alert(1)>");
    expect(container.querySelector(".jsondiffpatch-deleted")).toHaveTextContent("<b>x</b>");
    expect(container.querySelector(".jsondiffpatch-modified .jsondiffpatch-left-value")).toHaveTextContent("1");
    expect(container.querySelector(".jsondiffpatch-modified .jsondiffpatch-right-value")).toHaveTextContent("2");
    expect(container.querySelector("img")).toBeNull();
  });
});
