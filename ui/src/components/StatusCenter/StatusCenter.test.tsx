import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../../App";
import { channel } from "../../test/standInChannel";
import { StatusCenter } from "./StatusCenter";

const NOT_RUNNING = "Brellwyn's kernel isn't running. See ~/.local/share/com.brellwyn.app/logs/sidecar.log and bootstrap.log.";

function drawCentre(sources: unknown[], downloading = true) {
  channel.on("get_setup_status", () => ({
    ready: true,
    sources,
    local_model: { downloading, phase: "running" },
    embedding_model: { installed: true, phase: "done", error: null },
  }));
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <StatusCenter />
    </QueryClientProvider>,
  );
}

const failed = { id: "s1", provider: "google-calendar", account_label: "ann@example.org", status: "error", error: null };

describe("StatusCenter in the desktop window", () => {
  it("reads the status through the shell and sends Retry and Connect a source to the browser tab", async () => {
    let opened: () => unknown = () => {
      throw NOT_RUNNING;
    };
    channel.on("open_chat_in_browser", () => opened());
    drawCentre([failed]);
    fireEvent.click(await screen.findByRole("button", { name: "Setup status: Setup needs attention" }));
    expect(screen.getByText("Google Calendar")).toBeInTheDocument();
    expect(screen.getByText("Failed")).toBeInTheDocument();
    expect(screen.getByText("Downloading…")).toBeInTheDocument();
    expect(screen.getByText("Ready")).toBeInTheDocument();
    expect(screen.getByText("Sources are connected and retried in the Brellwyn tab of your browser.")).toBeInTheDocument();
    // Only what the shell forwards: no kernel route is asked from the asset origin.
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Connect a source" })).toBeNull();
    expect(channel.callsOf("get_setup_status")).toEqual([{}]);

    fireEvent.click(screen.getByRole("button", { name: "Retry in browser" }));
    await screen.findByText(`Couldn’t open the browser: ${NOT_RUNNING}`);
    opened = () => "http://127.0.0.1:4100/ui/";
    fireEvent.click(screen.getByRole("button", { name: "Connect a source in your browser" }));
    await screen.findByText("Opened in your browser: finish there under its setup status.");
    expect(screen.queryByText(/Couldn’t open the browser/)).toBeNull();
    expect(channel.callsOf("open_chat_in_browser")).toEqual([{}, {}]);
  });

  it("offers the browser tab on a fresh install with no sources", async () => {
    channel.on("open_chat_in_browser", () => "http://127.0.0.1:4100/ui/");
    drawCentre([], false);
    fireEvent.click(await screen.findByRole("button", { name: "Setup status: Connect your data" }));
    fireEvent.click(screen.getByRole("button", { name: "Connect a source in your browser" }));
    await waitFor(() => expect(channel.callsOf("open_chat_in_browser")).toHaveLength(1));
  });

  it("takes the focus into the panel, which follows the pill, and gives it back on Escape and on the pill", async () => {
    channel.on("open_chat_in_browser", () => "http://127.0.0.1:4100/ui/");
    drawCentre([failed]);
    const pill = await screen.findByRole("button", { name: "Setup status: Setup needs attention" });
    fireEvent.click(pill);
    const panel = screen.getByRole("region", { name: "Setup status" });
    expect(pill.compareDocumentPosition(panel) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Retry in browser" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("region", { name: "Setup status" })).toBeNull();
    expect(document.activeElement).toBe(pill);
    expect(pill).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(pill);
    expect(pill).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(pill);
    expect(screen.queryByRole("region", { name: "Setup status" })).toBeNull();
    expect(document.activeElement).toBe(pill);
  });
});
