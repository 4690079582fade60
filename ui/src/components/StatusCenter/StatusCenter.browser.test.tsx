import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../../App";
import type { SetupStatus } from "../../lib/types";
import { installKernel, KernelReply, type StandInKernel } from "../../test/standInKernel";
import { StatusCenter } from "./StatusCenter";

// The browser tab: no page channel, so every read goes to the kernel's routes.
vi.mock("../../lib/ipc", async (load) => ({ ...(await load<typeof import("../../lib/ipc")>()), isDesktopShell: false }));

let kernel: StandInKernel;
let status: SetupStatus;

// Moves fake time on, then lets the replies that the last timers started arrive: the query
// cache tells its users on a zero-delay timer once a reply is in.
async function flush(ms = 0) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  for (let i = 0; i < 5; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
}
const pill = () => screen.queryByRole("button", { name: /^Setup status: / });

let client = createQueryClient();
function renderCentre() {
  client = createQueryClient();
  return render(
    <QueryClientProvider client={client}>
      <StatusCenter />
    </QueryClientProvider>,
  );
}

const files = (id: string, state: string, error: string | null = null) => ({
  id,
  provider: "files",
  account_label: `/data/${id}`,
  status: state as "synced",
  error,
});

beforeEach(() => {
  vi.useFakeTimers();
  kernel = installKernel();
  status = {
    ready: false,
    sources: [files("a", "synced"), files("b", "indexing")],
    local_model: { downloading: false, phase: "idle" },
    embedding_model: { installed: false, phase: "downloading", error: null },
  };
  kernel.on("GET /ipc/setup/status", () => status);
  kernel.on("GET /ipc/providers", () => ({
    providers: [
      { id: "google-gmail", display_name: "Gmail", available: false },
      { id: "google-calendar", display_name: "Google Calendar", available: true },
      { id: "files", display_name: "Files", available: true },
      { id: "outlook", display_name: "Outlook", available: false },
      { id: "notion", display_name: "Notion", available: true },
    ],
  }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("StatusCenter in the browser tab", () => {
  it("follows the status through its polls: every 4 s while setting up, every 30 s once ready", async () => {
    renderCentre();
    await flush();
    expect(pill()).toHaveAccessibleName("Setup status: Setting up 1/2");
    expect(pill()).toHaveAttribute("aria-expanded", "false");

    status = { ...status, ready: true, sources: [files("a", "synced"), files("b", "synced")] };
    await flush(4000);
    expect(kernel.sent("GET /ipc/setup/status")).toHaveLength(2);
    expect(pill()).toBeNull();

    status = { ...status, sources: [files("a", "synced"), files("b", "error")] };
    await flush(29_000);
    expect(pill()).toBeNull();
    await flush(1000);
    expect(pill()).toHaveAccessibleName("Setup status: Setup needs attention");

    // A failed poll keeps the last value.
    kernel.on("GET /ipc/setup/status", () => {
      throw new KernelReply(500, { error: "down" });
    });
    await flush(70_000);
    expect(pill()).toHaveAccessibleName("Setup status: Setup needs attention");
  });

  it("lists the models and sources and retries a failed source", async () => {
    status = {
      ...status,
      sources: [
        files("ok", "pending"),
        { ...files("bad/1", "error"), provider: "google-gmail", account_label: "ann@example.org" },
        files("other", "error", "disk gone"),
      ],
      embedding_model: { installed: false, phase: "error", error: "no disk" },
    };
    let answer: () => void = () => undefined;
    kernel.on("POST /ipc/setup/sources/bad/1/retry", () => new Promise<unknown>((r) => (answer = () => r({ ok: true }))));
    renderCentre();
    await flush();
    fireEvent.click(pill()!);
    expect(pill()).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByText("Search model failed").closest("[title]")).toHaveAttribute("title", "no disk");
    expect(screen.getByText("Cloud")).toBeInTheDocument();
    expect(screen.getByText("Queued")).toBeInTheDocument();
    expect(screen.getByText("Gmail")).toBeInTheDocument();
    expect(screen.getByText("ann@example.org")).toBeInTheDocument();
    expect(screen.getByText("Failed")).toBeInTheDocument();

    const [retry, otherRetry] = screen.getAllByRole("button", { name: "Retry" });
    fireEvent.click(retry!);
    await flush();
    expect(retry).toBeDisabled();
    // Only the source whose retry runs waits.
    expect(otherRetry).toBeEnabled();
    const asked = kernel.sent("GET /ipc/setup/status").length;
    answer();
    await flush();
    expect(kernel.sent("GET /ipc/setup/status").length).toBe(asked + 1);
    expect(retry).toBeEnabled();
  });

  it("asks again when the window regains focus, unless the last answer is under 2 s old", async () => {
    renderCentre();
    await flush();
    expect(kernel.sent("GET /ipc/setup/status")).toHaveLength(1);
    const focus = () => act(() => void window.dispatchEvent(new Event("visibilitychange")));
    await flush(1500);
    focus();
    await flush();
    expect(kernel.sent("GET /ipc/setup/status")).toHaveLength(1);
    await flush(600);
    focus();
    await flush();
    expect(kernel.sent("GET /ipc/setup/status")).toHaveLength(2);
  });

  it("shows nothing for a failed retry and enables the button again", async () => {
    status = { ...status, sources: [files("x", "error", "token expired")] };
    kernel.on("POST /ipc/setup/sources/x/retry", () => {
      throw new KernelReply(500, { error: "nope" });
    });
    renderCentre();
    await flush();
    fireEvent.click(pill()!);
    expect(screen.getByText("token expired")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(kernel.sent("POST /ipc/setup/sources/x/retry")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Retry" })).toBeEnabled();
    expect(screen.queryByText("nope")).toBeNull();
  });

  it("offers Google, a typed folder and coming-soon providers, and sends the folder with its blanks", async () => {
    status = { ...status, ready: true, sources: [] };
    renderCentre();
    await flush();
    expect(pill()).toHaveAccessibleName("Setup status: Connect your data");
    fireEvent.click(pill()!);
    fireEvent.click(screen.getByRole("button", { name: "Connect a source" }));
    await flush();
    expect(screen.getByRole("button", { name: "Connect Google (Gmail + Calendar)" })).toBeInTheDocument();
    expect(screen.getByText("Outlook")).toBeInTheDocument();
    expect(screen.queryByText("Notion")).toBeNull();
    expect(screen.getAllByText("Coming soon")).toHaveLength(1);

    const input = screen.getByRole("textbox", { name: "Folder path" });
    expect(input).toHaveAttribute("placeholder", "/path/to/folder");
    const add = screen.getByRole("button", { name: "Add" });
    fireEvent.change(input, { target: { value: "   " } });
    expect(add).toBeDisabled();
    let answer: () => void = () => undefined;
    kernel.on("POST /ipc/sources", () => new Promise<unknown>((r) => (answer = () => r({ ok: true }))));
    fireEvent.change(input, { target: { value: "  /srv/notes " } });
    fireEvent.click(add);
    await flush();
    expect(screen.getByText("Connecting…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Connect Google (Gmail + Calendar)" })).toBeDisabled();
    answer();
    await flush();
    expect(kernel.sent("POST /ipc/sources")[0]?.body).toEqual({ provider: "files", account_label: "  /srv/notes " });
    expect(screen.queryByText("Connecting…")).toBeNull();
  });

  it("draws no connect panel when the provider list fails, and nothing before the first status", async () => {
    kernel.on("GET /ipc/providers", () => {
      throw new KernelReply(503, "busy");
    });
    let answer: () => void = () => undefined;
    kernel.on("GET /ipc/setup/status", () => new Promise<unknown>((r) => (answer = () => r(status))));
    const { container } = renderCentre();
    await flush();
    expect(container).toBeEmptyDOMElement();
    answer();
    await flush();
    fireEvent.click(pill()!);
    fireEvent.click(screen.getByRole("button", { name: "Connect a source" }));
    await flush(5000);
    expect(screen.getByRole("button", { name: "Connect a source" })).toHaveAttribute("aria-expanded", "true");
    expect(screen.queryByText("Coming soon")).toBeNull();
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
  });
});
