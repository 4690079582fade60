import { screen } from "@testing-library/react";
import { renderWithQueries as render } from "../test/renderWithQueries";
import { channel } from "../test/standInChannel";
import { installKernel } from "../test/standInKernel";
import { SettingsShell } from "./SettingsShell";

vi.mock("../lib/ipc", async (load) => ({ ...(await load<typeof import("../lib/ipc")>()), isDesktopShell: false }));

afterEach(() => vi.unstubAllGlobals());

describe("ModelsPanel in the browser tab", () => {
  it("reads through the kernel's routes and manages no credentials", async () => {
    const kernel = installKernel()
      .on("GET /ipc/model/catalog", () => ({ models: [{ id: "qwen3-8b", tier: "balanced", display_name: "Qwen3-8B" }] }))
      .on("GET /ipc/model/quality", () => ({ models: [] }))
      .on("GET /ipc/wizard/model/state", () => ({ choice: "byo", byo_providers: ["anthropic", "xyz"], local_model_id: "qwen3-8b" }))
      .on("GET /ipc/setup/status", () => ({
        ready: true,
        sources: [],
        local_model: { downloading: false, phase: "done" },
        embedding_model: { installed: false, phase: "error", error: "no disk" },
      }))
      .on("GET /ipc/model/routing/resolve", (req) => ({
        kind: "cloud",
        provider: "anthropic",
        model_id: `m-${req.query.get("role")}`,
        reason: "r",
        cost_warning: null,
      }));
    render(<SettingsShell onClose={() => undefined} />);
    await screen.findByText("Anthropic (Claude)");
    expect(screen.getByText("xyz")).toBeInTheDocument();
    expect(screen.getByText("Ready · Qwen3-8B")).toBeInTheDocument();
    expect(screen.getByText("Failed").closest("[title]")).toHaveAttribute("title", "no disk");
    expect(screen.getByText("API keys & subscriptions are stored in your OS keychain — manage them in the Brellwyn desktop app.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(screen.queryByRole("button", { name: "+ Add a provider" })).toBeNull();
    expect(screen.queryByText("Claude subscription")).toBeNull();
    expect(screen.queryByText(/Quality scores appear/)).toBeNull();
    expect(screen.getByText("m-extraction")).toBeInTheDocument();
    expect(kernel.sent("GET /ipc/model/routing/resolve").map((r) => r.query.get("role"))).toEqual([
      "executive",
      "critic",
      "triage",
      "research",
      "genapp",
      "extraction",
    ]);
    expect(channel.calls).toEqual([]);
  });
});
