import { fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../../App";
import { channel } from "../../test/standInChannel";
import { StatusCenter } from "./StatusCenter";

describe("StatusCenter in the desktop window", () => {
  it("reads the status through the shell and offers only what the shell forwards", async () => {
    channel.on("get_setup_status", () => ({
      ready: true,
      sources: [{ id: "s1", provider: "google-calendar", account_label: "ann@example.org", status: "error", error: null }],
      local_model: { downloading: true, phase: "running" },
      embedding_model: { installed: true, phase: "done", error: null },
    }));
    render(
      <QueryClientProvider client={createQueryClient()}>
        <StatusCenter />
      </QueryClientProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Setup status: Setup needs attention" }));
    expect(screen.getByText("Google Calendar")).toBeInTheDocument();
    expect(screen.getByText("Failed")).toBeInTheDocument();
    expect(screen.getByText("Downloading…")).toBeInTheDocument();
    expect(screen.getByText("Ready")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Connect a source" })).toBeNull();
    expect(channel.callsOf("get_setup_status")).toEqual([{}]);
  });
});
