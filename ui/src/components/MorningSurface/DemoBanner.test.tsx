import { fireEvent, render, screen } from "@testing-library/react";
import { DEFAULT_WIZARD_STATE } from "../../hooks/useWizardRecord";
import { DemoBanner } from "./DemoBanner";
import { ReasonCard } from "./ReasonCard";

describe("DemoBanner", () => {
  it.each([
    ["support_queue", "Northstar Supply Co. · demo queue"],
    ["northstar", "Demo · Connect real data to replace these cards"],
    [null, "Demo · Connect real data to replace these cards"],
  ])("deck %s reads %s", (deck, text) => {
    render(<DemoBanner wizardState={{ ...DEFAULT_WIZARD_STATE, demo_mode: true, demo_deck: deck }} />);
    expect(screen.getByRole("status")).toHaveTextContent(text);
    const cta = screen.getByRole("button", { name: "Connect real data" });
    expect(cta).toHaveAttribute("title", "Not implemented yet");
    fireEvent.click(cta);
    expect(screen.getByRole("status")).toHaveTextContent(text);
  });

  it("draws nothing outside demo mode", () => {
    const { container } = render(<DemoBanner wizardState={{ ...DEFAULT_WIZARD_STATE, demo_deck: "support_queue" }} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe("ReasonCard", () => {
  it("shows confidence with two decimals and as_of as it comes; a missing receipt draws empty lines", () => {
    const { rerender } = render(
      <ReasonCard receipt={{ model_version: "m-7", confidence: 0.5, as_of: "yesterday 17:00", source_fact_ids: ["f1", "f2"] }} />,
    );
    expect(screen.getByText("0.50")).toBeInTheDocument();
    expect(screen.getByText("yesterday 17:00")).toBeInTheDocument();
    expect(screen.getByText("f2")).toHaveAttribute("tabindex", "0");
    rerender(<ReasonCard receipt={undefined} />);
    expect(screen.getByText("citations")).toBeInTheDocument();
  });
});
