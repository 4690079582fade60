import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { CardList } from "./CardList";
import { makeCard } from "./testCards";
import type { MorningCard } from "./cards";
import { channel } from "../../test/standInChannel";
import { renderWithQueries } from "../../test/renderWithQueries";

// The block editor needs a real browser (the browser suite runs it); here a text area with the
// same inputs stands in for it, so the list's own handling of a preview can be seen.
vi.mock("../editors/RichTextEditor", () => ({
  default: ({ value, onChange, readOnly }: { value: string; onChange: (html: string) => void; readOnly?: boolean }) => (
    <textarea aria-label="Mail body" value={value} readOnly={readOnly} onChange={(e) => onChange(e.target.value)} />
  ),
}));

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

async function renderList(cards: MorningCard[]) {
  channel.on("get_morning_cards", () => cards).on("approve_card", () => null).on("edit_card", () => null).on("undo_card", () => null);
  const view = renderWithQueries(<CardList />);
  if (cards.length > 0) await screen.findByText(cards[0]!.summary);
  return view;
}

const list = () => screen.getByRole("grid", { name: "Cards" });

async function scrollTo(top: number) {
  await act(async () => {
    list().scrollTop = top;
    list().dispatchEvent(new Event("scroll"));
  });
}

const press = (key: string, init: KeyboardEventInit = {}, target: Element | Window = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });

describe("CardList", () => {
  it("keeps an open preview's edit while its card is scrolled out of view and back", async () => {
    await renderList(deck(60));
    fireEvent.click(screen.getByText("Card number 0"));
    const draft = await screen.findByRole("region", { name: "Draft" });
    fireEvent.click(within(draft).getByRole("button", { name: "Edit" }));
    fireEvent.change(await within(draft).findByLabelText("Mail body"), { target: { value: "<p>Hello, Ana</p>" } });
    // The list's focus moves on, and the list is scrolled to its end: the open card's row is no
    // longer drawn.
    await press("j");
    await scrollTo(60 * ROW + EXPANDED - VIEW_HEIGHT);
    await waitFor(() => expect(screen.queryByRole("region", { name: "Draft" })).toBeNull());
    expect(screen.queryByText("Card number 0")).toBeNull();

    await scrollTo(0);
    const back = await screen.findByRole("region", { name: "Draft" });
    expect(within(back).getByLabelText("Mail body")).toHaveValue("<p>Hello, Ana</p>");
    expect(within(back).getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    fireEvent.click(within(back).getByRole("button", { name: "Approve" }));
    await waitFor(() => expect(channel.calls.map((c) => c.name).filter((n) => n.endsWith("_card"))).toEqual(["edit_card", "approve_card"]));
    expect(channel.callsOf("edit_card")).toEqual([{ card_id: "c0", edited_detail: { ...EMAIL, body_html: "<p>Hello, Ana</p>" } }]);

    // Submitting holds across a scroll too; collapsing and opening again starts a fresh preview.
    await press("k");
    await scrollTo(60 * ROW + EXPANDED - VIEW_HEIGHT);
    await scrollTo(0);
    const again = await screen.findByRole("region", { name: "Draft" });
    expect(within(again).getByRole("button", { name: "Approve" })).toBeDisabled();
    fireEvent.click(screen.getByText("Card number 0"));
    fireEvent.click(screen.getByText("Card number 0"));
    const fresh = await screen.findByRole("region", { name: "Draft" });
    expect(within(fresh).getByRole("button", { name: "Edit" })).toBeEnabled();
    expect(within(fresh).getByLabelText("Mail body")).toHaveValue("<p>Hello</p>");
  });
});
