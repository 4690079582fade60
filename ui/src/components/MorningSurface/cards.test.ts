import { languageForPath, sortCards } from "./cards";
import { makeCard } from "./testCards";

describe("sortCards", () => {
  it("orders by class rank, then newest first", () => {
    const today = (h: number) => `2026-06-02T${String(h).padStart(2, "0")}:00:00`;
    const cards = [
      makeCard("irr-8", { action_class: "IRREVERSIBLE", created_at: today(8) }),
      makeCard("read-9", { action_class: "READ", created_at: today(9) }),
      makeCard("ext-yday", { action_class: "EXTERNAL", created_at: "2026-06-01T12:00:00" }),
      makeCard("irr-10", { action_class: "IRREVERSIBLE", created_at: today(10) }),
      makeCard("rev-7", { action_class: "REVERSIBLE", created_at: today(7) }),
    ];
    expect(sortCards(cards).map((c) => c.id)).toEqual(["irr-10", "irr-8", "ext-yday", "rev-7", "read-9"]);
    expect(cards[0]!.id).toBe("irr-8");
  });

  it("keeps cards with an unreadable date or class in the list, after the readable ones", () => {
    const cards = [
      makeCard("bad-date", { action_class: "READ", created_at: "not a date" }),
      makeCard("odd-class", { action_class: "SOMETIMES" as never }),
      makeCard("read", { action_class: "READ" }),
    ];
    expect(sortCards(cards).map((c) => c.id)).toEqual(["read", "bad-date", "odd-class"]);
  });
});

describe("languageForPath", () => {
  it.each([
    ["src/App.tsx", "typescript"],
    ["src/App.TSX", "typescript"],
    ["lib/a.jsx", "javascript"],
    ["conf/ci.yml", "yaml"],
    ["conf/ci.yaml", "yaml"],
    ["run.sh", "shell"],
    ["db/schema.sql", "sql"],
    ["Makefile", "plaintext"],
    ["notes.txt", "plaintext"],
    ["archive.tar.gz", "plaintext"],
    ["dir.v2/README", "plaintext"],
    ["a.", "plaintext"],
  ])("%s is %s", (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });
});
