import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderWithQueries as render } from "../test/renderWithQueries";
import { channel } from "../test/standInChannel";
import { SettingsShell } from "./SettingsShell";

// The desktop window: every read and write goes through the shell's commands.
function desktopKernel(over: { providers?: string[]; routed?: (role: string) => unknown } = {}) {
  let providers = over.providers ?? ["openai", "mistral"];
  channel
    .on("get_model_catalog", () => ({ models: [{ id: "qwen3-8b", tier: "balanced", display_name: "Qwen3-8B" }] }))
    .on("get_model_quality", () => ({
      models: [
        { model_id: "a", display_name: "Model A", verdict: "unknown", measured_at: null },
        { model_id: "b", display_name: "Model B", verdict: "unknown", measured_at: "soon" },
      ],
    }))
    .on("model_state", () => ({ choice: "byo", byo_providers: providers, local_model_id: "qwen3-14b" }))
    .on("get_setup_status", () => {
      throw "sidecar HTTP 500 Internal Server Error: {}";
    })
    .on("model_route_resolve", ({ role }) => {
      if (over.routed) return over.routed(role as string);
      if (role === "triage") throw "sidecar HTTP 404 Not Found: unknown role";
      return { kind: "cloud", provider: "openai", model_id: "gpt-x", reason: "your own cloud model", cost_warning: role === "executive" ? null : `${String(role)} bills` };
    })
    .on("model_byo_key_clear", ({ provider }) => {
      providers = providers.filter((p) => p !== provider);
      throw "kernel said no, but removed it";
    })
    .on("byo_claude_state", () => ({ status: "absent" }));
}

describe("ModelsPanel in the desktop window", () => {
  it("draws every section from the five reads", async () => {
    desktopKernel();
    const onClose = vi.fn();
    render(<SettingsShell onClose={onClose} />);
    await screen.findByText("OpenAI (GPT)");
    expect(screen.getByRole("button", { name: "Models" })).toHaveAttribute("aria-current", "page");
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(onClose).toHaveBeenCalledOnce();

    const row = (name: string) => screen.getByText(name).closest(".bordered-row") as HTMLElement;
    expect(within(row("OpenAI (GPT)")).getByText("Primary")).toBeInTheDocument();
    expect(within(row("Mistral")).getByText("Secondary")).toBeInTheDocument();
    expect(within(row("Chat model")).getByText("Cloud (no local model)")).toBeInTheDocument();
    expect(within(row("Search model (embeddings)")).getByText("Queued")).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: /Balanced/ })).toHaveAttribute("aria-checked", "true");
    expect(screen.getAllByText("Coming soon")).toHaveLength(3);

    // Five roles warn; the first after the executive is shown with the count of the others.
    expect(screen.getByText("Heads up — cloud call will be billed")).toBeInTheDocument();
    expect(screen.getByText("critic bills")).toBeInTheDocument();
    expect(screen.getByText("(and 3 more)")).toBeInTheDocument();
    const triage = screen.getByText("triage").closest("tr") as HTMLElement;
    expect(within(triage).getByText("Unavailable")).toBeInTheDocument();
    expect(within(triage).getByText("sidecar HTTP 404 Not Found: unknown role")).toBeInTheDocument();

    expect(screen.getByText(/None has run yet, so every model shows UNKNOWN/)).toBeInTheDocument();
    expect(screen.getAllByText("UNKNOWN")).toHaveLength(2);
    expect(screen.getByText("Not yet measured")).toBeInTheDocument();
    expect(screen.getByText("soon")).toBeInTheDocument();
    expect(screen.getByText("Claude subscription")).toBeInTheDocument();
    expect(screen.queryByText(/OS keychain/)).toBeNull();
  });

  it("reloads after a Remove, also when it fails", async () => {
    desktopKernel();
    render(<SettingsShell />);
    await screen.findByText("Mistral");
    expect(screen.queryByRole("button", { name: "Close settings" })).toBeNull();
    fireEvent.click(within(screen.getByText("Mistral").closest(".bordered-row") as HTMLElement).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByText("Mistral")).toBeNull());
    expect(channel.callsOf("model_byo_key_clear")).toEqual([{ provider: "mistral" }]);
    expect(channel.callsOf("get_model_catalog")).toHaveLength(2);
  });

  it("shows no pills for no keys, and opens the key form", async () => {
    desktopKernel({ providers: [], routed: () => ({ kind: "local", model_id: "qwen3-8b", reason: "local default", cost_warning: null }) });
    render(<SettingsShell />);
    await screen.findByText("No providers configured. Add one to route cloud tasks.");
    expect(screen.queryByText("Primary")).toBeNull();
    expect(screen.queryByText(/Heads up/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ Add a provider" }));
    expect(screen.getByRole("button", { name: "Save key" })).toBeDisabled();
  });

  it("keeps what it showed when the catalog fails, and says so on the console", async () => {
    desktopKernel();
    channel.on("get_model_catalog", () => {
      throw "sidecar HTTP 503 Service Unavailable: busy";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      render(<SettingsShell />);
      await waitFor(() => expect(errors).toHaveBeenCalledWith("models panel load failed", "sidecar HTTP 503 Service Unavailable: busy"));
      expect(screen.getByText("Cloud (no local model)")).toBeInTheDocument();
      expect(screen.getByRole("radio", { name: /Balanced/ })).toHaveAttribute("aria-checked", "true");
      expect(screen.queryByText("No providers configured. Add one to route cloud tasks.")).toBeNull();
      expect(screen.queryAllByRole("row")).toHaveLength(2);
    } finally {
      errors.mockRestore();
    }
  });

  it("keeps what it shows after a failed reload, and drops a failure that arrives after it went away", async () => {
    desktopKernel();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const first = render(<SettingsShell />);
      await screen.findByText("Mistral");
      channel.on("get_model_catalog", () => {
        throw "sidecar HTTP 503 Service Unavailable: busy";
      });
      fireEvent.click(within(screen.getByText("Mistral").closest(".bordered-row") as HTMLElement).getByRole("button", { name: "Remove" }));
      await waitFor(() => expect(errors).toHaveBeenCalledWith("models panel load failed", "sidecar HTTP 503 Service Unavailable: busy"));
      for (const text of ["OpenAI (GPT)", "Mistral", "Primary", "critic bills", "Model A"]) expect(screen.getByText(text)).toBeInTheDocument();
      first.unmount();

      errors.mockClear();
      // Two panels whose loads fail late: the one that went away first fails first, and only the
      // one still drawn writes its failure. Seeing the second written proves the first was handled.
      const fails: ((text: string) => void)[] = [];
      channel.on("get_model_catalog", () => new Promise((_resolve, reject) => fails.push(reject)));
      const gone = render(<SettingsShell />);
      await waitFor(() => expect(fails).toHaveLength(1));
      render(<SettingsShell />);
      await waitFor(() => expect(fails).toHaveLength(2));
      gone.unmount();
      fails[0]!("too late");
      fails[1]!("still drawn");
      await waitFor(() => expect(errors).toHaveBeenCalledWith("models panel load failed", "still drawn"));
      expect(errors).toHaveBeenCalledTimes(1);
    } finally {
      errors.mockRestore();
    }
  });

  it("drops the answer of a reload that a newer one has replaced", async () => {
    desktopKernel();
    render(<SettingsShell />);
    await screen.findByText("Mistral");
    const removeOf = (name: string) =>
      within(screen.getByText(name).closest(".bordered-row") as HTMLElement).getByRole("button", { name: "Remove" });
    // The reload after the first Remove is answered last, with the keys as they were between the two.
    let answerLate: () => void = () => undefined;
    channel.on("model_state", () => new Promise((resolve) => (answerLate = () => resolve({ choice: "byo", byo_providers: ["openai"] }))));
    fireEvent.click(removeOf("Mistral"));
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(2));
    channel.on("model_state", () => ({ choice: "byo", byo_providers: [] }));
    fireEvent.click(removeOf("OpenAI (GPT)"));
    await screen.findByText("No providers configured. Add one to route cloud tasks.");
    // A task after the late answer, so every step of the replaced load has run.
    await act(async () => {
      answerLate();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByText("No providers configured. Add one to route cloud tasks.")).toBeInTheDocument();
    expect(screen.queryByText("OpenAI (GPT)")).toBeNull();
  });

  it("draws odd replies without a blank page: missing members, nulls and unknown verdicts", async () => {
    channel
      .on("get_model_catalog", () => ({ models: "none" }))
      .on("get_model_quality", () => ({ models: [null, { model_id: "q", display_name: "Q", verdict: "great", measured_at: null }] }))
      .on("model_state", () => ({ byo_providers: null }))
      .on("get_setup_status", () => ({ local_model: null, embedding_model: { phase: "error", error: null } }))
      .on("model_route_resolve", ({ role }) => (role === "critic" ? null : { kind: "cloud" }))
      .on("byo_claude_state", () => ({ status: "absent" }));
    render(<SettingsShell />);
    await screen.findByText("No providers configured. Add one to route cloud tasks.");
    expect(screen.getByText("Cloud (no local model)")).toBeInTheDocument();
    expect(screen.getByText("Failed")).toBeInTheDocument();
    expect(within(screen.getByText("critic").closest("tr") as HTMLElement).getByText("Unavailable")).toBeInTheDocument();
    expect(within(screen.getByText("Q").closest("tr") as HTMLElement).getByText("UNKNOWN")).toBeInTheDocument();
  });
});
