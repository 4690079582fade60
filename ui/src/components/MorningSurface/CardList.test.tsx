import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { CardList } from "./CardList";
import { makeCard } from "./testCards";
import type { MorningCard } from "./cards";
import { channel } from "../../test/standInChannel";
import { renderWithQueries } from "../../test/renderWithQueries";
import { createQueryClient } from "../../lib/queryClient";

// The block editor needs a real browser (the browser suite runs it); here a text area with the
// same inputs stands in for it, so the list's own handling of a preview can be seen.
// A stand-in editor that, like the real one once a short body is in place, says it can be edited.
vi.mock("../editors/RichTextEditor", async () => {
  const { useEffect } = await import("react");
  return {
    default: function Editor({
      value,
      onChange,
      readOnly,
      onBodyState,
    }: {
      value: string;
      onChange: (html: string) => void;
      readOnly?: boolean;
      onBodyState?: (state: "loading" | "editable" | "read-only") => void;
    }) {
      useEffect(() => onBodyState?.("editable"), [onBodyState]);
      return <textarea aria-label="Mail body" value={value} readOnly={readOnly} onChange={(e) => onChange(e.target.value)} />;
    },
  };
});

const VIEW_HEIGHT = 600;
const ROW = 56;
const EXPANDED = 400;

// jsdom lays nothing out: the list's box and each drawn item get the sizes a browser would give.
beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("card-list") ? VIEW_HEIGHT : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("card-list") ? 720 : 0;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    if (!this.classList.contains("card-list-item")) return 0;
    return this.querySelector(".card-expanded") ? ROW + EXPANDED : ROW;
  });
});

afterAll(() => vi.restoreAllMocks());

const EMAIL = { type: "email_draft", to: "ana@example.com", subject: "Invoice", body_html: "<p>Hello</p>" } as const;

function deck(count: number): MorningCard[] {
  // Newest first within one class, so the list keeps this order.
  return Array.from({ length: count }, (_, i) =>
    makeCard(`c${i}`, {
      created_at: new Date(Date.UTC(2026, 5, 1, 12) - i * 60_000).toISOString(),
      summary: `Card number ${i}`,
      ...(i === 0 ? { detail: EMAIL } : {}),
    }),
  );
}

function renderList(initial: MorningCard[]) {
  let cards = initial;
  channel.on("get_morning_cards", () => cards).on("approve_card", () => null).on("edit_card", () => null).on("undo_card", () => null);
  const client = createQueryClient();
  renderWithQueries(<CardList />, client);
  // The kernel's list changes, and the list fetches it again.
  const setCards = async (next: MorningCard[]) => {
    cards = next;
    await act(() => client.invalidateQueries());
    await waitFor(() => expect(rowIds()).toEqual(expect.arrayContaining(next.slice(0, 3).map((c) => c.id))));
  };
  return { setCards, shown: initial.length > 0 ? screen.findByText(initial[0]!.summary) : Promise.resolve(null) };
}

const list = () => screen.getByRole("grid", { name: "Cards" });
const rowIds = () => Array.from(document.querySelectorAll("[role=row][data-card-id]"), (r) => r.getAttribute("data-card-id"));
const rowOf = (id: string) => document.querySelector<HTMLElement>(`[role=row][data-card-id="${id}"]`)!;
const selected = () => document.querySelector('[role=row][aria-selected="true"]')?.getAttribute("data-card-id");
const focusedRow = () => document.activeElement?.closest("[role=row][data-card-id]")?.getAttribute("data-card-id") ?? document.activeElement?.tagName;
const decisions = () => channel.calls.filter((c) => c.name.endsWith("_card")).map((c) => `${c.name} ${String(c.args.card_id)}`);

function scrollTo(top: number) {
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event("scroll"));
  });
}

// A key as the user presses it: on what has the keyboard focus.
const press = (key: string, init: KeyboardEventInit = {}) =>
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });

describe("CardList", () => {
  it("keeps an open preview's edit while its card is scrolled out of view and back", async () => {
    await renderList(deck(60)).shown;
    fireEvent.click(screen.getByText("Card number 0"));
    const draft = await screen.findByRole("region", { name: "Draft" });
    // Edit opens once the whole body is in the editor.
    await waitFor(() => expect(within(draft).getByRole("button", { name: "Edit" })).toBeEnabled());
    fireEvent.click(within(draft).getByRole("button", { name: "Edit" }));
    fireEvent.change(await within(draft).findByLabelText("Mail body"), { target: { value: "<p>Hello, Ana</p>" } });
    // The focus leaves the editor and moves on, and the list is scrolled to its end: the open
    // card's row is no longer drawn.
    act(() => (document.activeElement as HTMLElement).blur());
    press("j");
    expect(focusedRow()).toBe("c1");
    scrollTo(60 * ROW + EXPANDED - VIEW_HEIGHT);
    await waitFor(() => expect(screen.queryByRole("region", { name: "Draft" })).toBeNull());
    expect(screen.queryByText("Card number 0")).toBeNull();

    scrollTo(0);
    const back = await screen.findByRole("region", { name: "Draft" });
    expect(within(back).getByLabelText("Mail body")).toHaveValue("<p>Hello, Ana</p>");
    expect(within(back).getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    fireEvent.click(within(back).getByRole("button", { name: "Approve" }));
    await waitFor(() => expect(channel.calls.map((c) => c.name).filter((n) => n.endsWith("_card"))).toEqual(["edit_card", "approve_card"]));
    expect(channel.callsOf("edit_card")).toEqual([{ card_id: "c0", edited_detail: { ...EMAIL, body_html: "<p>Hello, Ana</p>" } }]);

    // Submitting holds across a scroll too; collapsing and opening again starts a fresh preview.
    press("j");
    scrollTo(60 * ROW + EXPANDED - VIEW_HEIGHT);
    scrollTo(0);
    const again = await screen.findByRole("region", { name: "Draft" });
    expect(within(again).getByRole("button", { name: "Approve" })).toBeDisabled();
    fireEvent.click(screen.getByText("Card number 0"));
    fireEvent.click(screen.getByText("Card number 0"));
    const fresh = await screen.findByRole("region", { name: "Draft" });
    expect(within(fresh).getByRole("button", { name: "Edit" })).toBeEnabled();
    expect(within(fresh).getByLabelText("Mail body")).toHaveValue("<p>Hello</p>");
    // The first test to open a card loads the open card's modules; a loaded machine takes its time.
  }, 120_000);

  it("makes the list's focus the keyboard focus: keys act on the card the user is on", async () => {
    await renderList(deck(5)).shown;
    // One tab stop: the focused row.
    expect(Array.from(document.querySelectorAll('[role=row][tabindex="0"]'), (r) => r.getAttribute("data-card-id"))).toEqual(["c0"]);
    // The focus entering a row's button makes that row the focused one.
    act(() => screen.getByRole("button", { name: "Approve: Card number 2" }).focus());
    expect(selected()).toBe("c2");
    press("Enter", { ctrlKey: true });
    press("z", { ctrlKey: true });
    await waitFor(() => expect(decisions()).toEqual(["approve_card c2", "undo_card c2"]));
    // j and k take the keyboard focus with them.
    press("j");
    expect([selected(), focusedRow()]).toEqual(["c3", "c3"]);
    expect(rowOf("c3")).toHaveAttribute("tabindex", "0");
    press("k");
    press("k");
    expect([selected(), focusedRow()]).toEqual(["c1", "c1"]);
    // The space bar on the focused row opens its card, and Escape closes it.
    press(" ");
    expect(within(rowOf("c1")).getByRole("gridcell", { expanded: true })).toBeInTheDocument();
    await screen.findByRole("region", { name: "Draft" });
    press("Escape");
    expect(screen.queryByRole("region", { name: "Draft" })).toBeNull();
    // A click on a row focuses it too.
    fireEvent.mouseDown(rowOf("c4"));
    act(() => rowOf("c4").focus());
    fireEvent.click(rowOf("c4"));
    expect([selected(), focusedRow()]).toEqual(["c4", "c4"]);
    press("Enter", { metaKey: true });
    await waitFor(() => expect(decisions()).toEqual(["approve_card c2", "undo_card c2", "approve_card c4"]));
  });

  it("scrolls the least that shows the focused row, and only when it is out of view", async () => {
    await renderList(deck(30)).shown;
    act(() => rowOf("c0").focus());
    // Ten rows and a part fit: eight presses stay in view.
    for (let i = 0; i < 8; i++) press("j");
    expect([focusedRow(), list().scrollTop]).toEqual(["c8", 0]);
    for (let i = 0; i < 3; i++) press("j");
    // c11 ends at 672 px: the list scrolls just that far.
    expect([focusedRow(), list().scrollTop]).toEqual(["c11", 12 * ROW - VIEW_HEIGHT]);
    press("k");
    expect([focusedRow(), list().scrollTop]).toEqual(["c10", 12 * ROW - VIEW_HEIGHT]);
    for (let i = 0; i < 9; i++) press("k");
    expect([focusedRow(), list().scrollTop]).toEqual(["c1", ROW]);
    // Scrolled away by hand, the focused row stays drawn, and j brings its neighbour into view.
    scrollTo(20 * ROW);
    expect(rowIds()).toContain("c1");
    press("j");
    expect([focusedRow(), list().scrollTop]).toEqual(["c2", 2 * ROW]);
  });

  it("gives the focus to the next row when the focused one leaves, never to the page", async () => {
    const cards = deck(5);
    const { setCards, shown } = renderList(cards);
    await shown;
    act(() => rowOf("c1").focus());
    await setCards(cards.filter((c) => c.id !== "c1"));
    expect([selected(), focusedRow()]).toEqual(["c2", "c2"]);

    // A preview's Approve, once its card has left.
    press(" ");
    const draft = await screen.findByRole("region", { name: "Draft" });
    const approve = within(draft).getByRole("button", { name: "Approve" });
    act(() => approve.focus());
    fireEvent.click(approve);
    await waitFor(() => expect(decisions()).toEqual(["approve_card c2"]));
    await setCards(cards.filter((c) => !["c1", "c2"].includes(c.id)));
    expect([selected(), focusedRow()]).toEqual(["c3", "c3"]);

    // The last card leaving: the row before it.
    press("j");
    await setCards(cards.filter((c) => ["c0", "c3"].includes(c.id)));
    expect([selected(), focusedRow()]).toEqual(["c3", "c3"]);
    await setCards([cards[0]!]);
    expect([selected(), focusedRow()]).toEqual(["c0", "c0"]);
    // One card: j and k stay on it.
    press("j");
    press("k");
    expect(focusedRow()).toBe("c0");
  });

  it("draws no rows and acts on nothing with no cards", async () => {
    renderList([]);
    await waitFor(() => expect(channel.callsOf("get_morning_cards").length).toBeGreaterThan(0));
    for (const [key, init] of [["j"], ["k"], [" "], ["e"], ["Escape"], ["Enter", { ctrlKey: true }], ["z", { ctrlKey: true }]] as const) press(key, init);
    expect(rowIds()).toEqual([]);
    expect(decisions()).toEqual([]);
  });
});
