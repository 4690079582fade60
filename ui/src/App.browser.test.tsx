import { fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserChatApp, createQueryClient } from "./App";
import { channel } from "./test/standInChannel";
import { installKernel } from "./test/standInKernel";

// The browser tab that the kernel serves: no page channel.
vi.mock("./lib/ipc", async (load) => ({ ...(await load<typeof import("./lib/ipc")>()), isDesktopShell: false }));

afterEach(() => vi.unstubAllGlobals());

describe("BrowserChatApp", () => {
  it("switches between the chat and settings, the chat starting afresh, and reaches the kernel only through its routes", async () => {
    const kernel = installKernel();
    kernel.on("GET /ipc/setup/status", () => ({
      ready: true,
      sources: [],
      local_model: { downloading: false, phase: "idle" },
      embedding_model: { installed: true, phase: "done", error: null },
    }));
    kernel.on("GET /ipc/chat/conversations", () => ({
      conversations: [{ id: "c1", title: "Plans", is_pinned: false, updated_at: "2026-06-01" }],
    }));
    kernel.on("GET /ipc/chat/conversations/c1", () => ({ messages: [] }));
    render(
      <QueryClientProvider client={createQueryClient()}>
        <BrowserChatApp />
      </QueryClientProvider>,
    );
    fireEvent.click(await screen.findByText("Plans"));
    await screen.findByPlaceholderText("ask anything…");
    await screen.findByRole("button", { name: "Setup status: Connect your data" });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("navigation", { name: "Settings" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Setup status/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "← Back to chat" }));
    expect(screen.getByText("Select a conversation, or hit + New chat.")).toBeInTheDocument();
    expect(channel.calls).toEqual([]);
    expect(kernel.requests.length).toBeGreaterThan(0);
  });
});
