import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { CardRow } from "./CardRow";
import { ActionBadge } from "./ActionBadge";
import { makeCard } from "./testCards";

function rgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe("ActionBadge", () => {
  afterEach(() => {
    cleanup();
    document.documentElement.removeAttribute("data-theme");
  });

  it("colours each class for the theme and follows a change of data-theme at once", async () => {
    document.documentElement.setAttribute("data-theme", "light");
    render(
      <>
        <ActionBadge actionClass="READ" />
        <ActionBadge actionClass="REVERSIBLE" />
        <ActionBadge actionClass="IRREVERSIBLE" />
        <ActionBadge actionClass="EXTERNAL" />
      </>,
    );
    const badge = (name: string) => screen.getByText(name);
    const light = { READ: ["#F8FAFC", "#64748B"], REVERSIBLE: ["#ECFDF5", "#059669"], IRREVERSIBLE: ["#FFFBEB", "#D97706"], EXTERNAL: ["#FEF2F2", "#DC2626"] };
    const dark = { READ: ["#1E293B", "#94A3B8"], REVERSIBLE: ["#022C22", "#34D399"], IRREVERSIBLE: ["#1C1917", "#FBBF24"], EXTERNAL: ["#1C1917", "#F87171"] };
    for (const [name, [bg, fg]] of Object.entries(light)) {
      expect(badge(name)).toHaveStyle({ backgroundColor: rgb(bg!), color: rgb(fg!) });
    }
    await act(async () => {
      document.documentElement.setAttribute("data-theme", "dark");
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    for (const [name, [bg, fg]] of Object.entries(dark)) {
      expect(badge(name)).toHaveStyle({ backgroundColor: rgb(bg!), color: rgb(fg!) });
    }
  });
});

describe("CardRow", () => {
  it("strikes an undone card through, and its buttons neither focus nor expand", () => {
    const onApprove = vi.fn();
    const onUndo = vi.fn();
    const onToggleExpand = vi.fn();
    const card = makeCard("c1", { status: "undone", summary: "Send the invoice", created_at: "garbage" });
    render(<CardRow card={card} isFocused isExpanded={false} onApprove={onApprove} onUndo={onUndo} onToggleExpand={onToggleExpand} />);
    expect(screen.getByText("Send the invoice")).toHaveClass("card-row-undone");
    expect(screen.getByRole("row")).toHaveAttribute("aria-selected", "true");
    // An unreadable date still draws an age.
    expect(screen.getByText("now")).toBeInTheDocument();
    // Each button is named with its card, so a list of them does not read as one name repeated.
    fireEvent.click(screen.getByRole("button", { name: "Approve: Send the invoice" }));
    fireEvent.click(screen.getByRole("button", { name: "Undo: Send the invoice" }));
    expect(onApprove).toHaveBeenCalledWith(card);
    expect(onUndo).toHaveBeenCalledWith(card);
    expect(onToggleExpand).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Send the invoice"));
    expect(onToggleExpand).toHaveBeenCalledWith(card);
  });
});
