import { render, screen } from "@testing-library/react";
import JsonDiffView, { JSON_DIFF_STYLE_ID } from "./JsonDiffView";
import { type DiffLine, jsonDiff, longestIncreasing, SAME_LINES } from "./jsonDiff";

// A line as "name: old -> text" with its kind, for comparing whole trees.
const show = (l: DiffLine) =>
  `${"  ".repeat(l.depth)}${l.name !== undefined ? `${l.name}: ` : ""}${l.old !== undefined ? `${l.old} -> ` : ""}${l.text}` +
  ` ${l.kind}${l.from !== undefined ? ` from ${l.from}` : ""}`;
const tree = (before: unknown, after: unknown) => jsonDiff(before, after).lines.map(show);

describe("jsonDiff", () => {
  it.each<[string, unknown, unknown, string[]]>([
    [
      "a moved element keeps its value and is marked, once, with where it came from; the tree has its top brackets",
      { items: [{ id: "a", qty: 1 }, { id: "b", qty: 2 }] },
      { items: [{ id: "b", qty: 2 }, { id: "a", qty: 5 }] },
      [
        "{ unchanged",
        "  items: [ unchanged",
        "    0: { moved from 1",
        '      id: "b" unchanged',
        "      qty: 2 unchanged",
        "    } unchanged",
        "    1: { unchanged",
        '      id: "a" unchanged',
        "      qty: 1 -> 5 modified",
        "    } unchanged",
        "  ] unchanged",
        "} unchanged",
      ],
    ],
    [
      "without ids the JSON text pairs elements: a moved element is a move, not a deletion and an addition",
      [{ n: 1 }, { n: 2 }],
      [{ n: 2 }, { n: 1 }],
      ["[ unchanged", "  0: { moved from 1", "    n: 2 unchanged", "  } unchanged", "  1: { unchanged", "    n: 1 unchanged", "  } unchanged", "] unchanged"],
    ],
    [
      "a deletion sits where it was, an addition where it is; a text changes whole",
      { list: [1, 2, 3], s: "a long text ", gone: { x: [true] } },
      { list: [1, 3, 4], s: "a long text !", added: null },
      [
        "{ unchanged",
        "  list: [ unchanged",
        "    0: 1 unchanged",
        "    1: 2 deleted",
        "    1: 3 unchanged",
        "    2: 4 added",
        "  ] unchanged",
        '  s: "a long text " -> "a long text !" modified',
        "  gone: { deleted",
        "    x: [ deleted",
        "      0: true deleted",
        "    ] deleted",
        "  } deleted",
        "  added: null added",
        "} unchanged",
      ],
    ],
    ["a value that changes its kind is struck out and the new one follows", { v: [1] }, { v: 1 }, ["{ unchanged", "  v: [ deleted", "    0: 1 deleted", "  ] deleted", "  v: 1 added", "} unchanged"]],
    ["equal elements pair up in order", [1, 1, 2], [2, 1, 1], ["[ unchanged", "  0: 2 moved from 2", "  1: 1 unchanged", "  2: 1 unchanged", "] unchanged"]],
    ["two primitives", "x", 3, ['"x" -> 3 modified']],
    [
      "an id of 1 and an id of \"1\" are two elements, never one",
      [{ id: 1, v: "a" }],
      [{ id: "1", v: "a" }],
      ["[ unchanged", "  0: { added", '    id: "1" added', '    v: "a" added', "  } added", "  0: { deleted", "    id: 1 deleted", '    v: "a" deleted', "  } deleted", "] unchanged"],
    ],
  ])("%s", (_, before, after, expected) => {
    expect(tree(before, after)).toEqual(expected);
  });

  it("says when nothing changed and then writes the new value as JSON indented by two spaces", () => {
    const value = { b: [2, { c: null, d: "x" }], a: 1, e: {}, f: [] };
    const { changed, lines, same } = jsonDiff({ a: 1, b: [2, { c: null, d: "x" }], e: {}, f: [] }, value);
    expect({ changed, lines }).toEqual({ changed: false, lines: [] });
    expect(same.join("\n")).toBe(JSON.stringify(value, null, 2));
    const long = Array.from({ length: 2 * SAME_LINES }, (_, i) => ({ id: i }));
    const pieces = jsonDiff(long, structuredClone(long)).same;
    expect(pieces.length).toBeGreaterThan(2);
    expect(pieces.join("\n")).toBe(JSON.stringify(long, null, 2));
  });

  it("keeps the longest run in order", () => {
    const seq = [3, 0, 4, 1, 5, 2, 6];
    expect(longestIncreasing(seq).map((k) => seq[k])).toEqual([0, 1, 2, 6]);
    expect(longestIncreasing([])).toEqual([]);
  });

  it("pairs two long lists differing at both ends in linear work", () => {
    const n = 100_000;
    const before = Array.from({ length: n }, (_, i) => ({ id: `i${i}`, v: i }));
    const after = [{ id: "new" }, ...before.slice(1, n - 1).map((x, i) => (i === 500 ? { ...x, v: -1 } : x)), { id: "last" }];
    const { lines } = jsonDiff(before, after);
    expect(lines.filter((l) => l.kind !== "unchanged").map(show)).toEqual([
      "  0: { added",
      '    id: "new" added',
      "  } added",
      "  0: { deleted",
      '    id: "i0" deleted',
      "    v: 0 deleted",
      "  } deleted",
      "    v: 501 -> -1 modified",
      `  ${n - 1}: { added`,
      '    id: "last" added',
      "  } added",
      `  ${n - 1}: { deleted`,
      `    id: "i${n - 1}" deleted`,
      `    v: ${n - 1} deleted`,
      "  } deleted",
    ]);
  });
});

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
    expect(document.querySelector("pre")?.textContent).toBe(JSON.stringify(value, null, 2));
    expect(document.querySelectorAll(`#${JSON_DIFF_STYLE_ID}`)).toHaveLength(1);
  });

  it("draws additions, deletions, changes and moves with escaped values", () => {
    const { container } = render(
      <JsonDiffView
        before={{ keep: 1, gone: "<b>x</b>", old: 1, list: ["p", "q"] }}
        after={{ keep: 1, old: 2, added: "<img src=x onerror=alert(1)>", list: ["q", "p"] }}
      />,
    );
    expect(container.querySelector(".json-diff-added")).toHaveTextContent('added: "<img src=x onerror=alert(1)>"');
    expect(container.querySelector(".json-diff-deleted")).toHaveTextContent('gone: "<b>x</b>"');
    expect(container.querySelector(".json-diff-modified .json-diff-old")).toHaveTextContent("1");
    expect(container.querySelector(".json-diff-modified .json-diff-value")).toHaveTextContent("2");
    expect(container.querySelector(".json-diff-moved")).toHaveTextContent('0: "q"moved from 1');
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".json-diff")!.firstElementChild!.firstElementChild).toHaveTextContent(/^\{$/);
  });
});
