import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { createQueryClient } from "../lib/queryClient";
import { SettingsShell } from "../settings/SettingsShell";
import { channel } from "../test/standInChannel";
import { renderWithQueries } from "../test/renderWithQueries";
import { WizardRoot } from "../wizard/WizardRoot";

// A kernel that keeps the providers with a saved key, as the real one does.
function kernel(providers: string[]) {
  channel
    .on("set_wizard_state", () => ({}))
    .on("model_state", () => ({ choice: "byo", byo_providers: [...providers] }))
    .on("model_select", () => null)
    .on("byo_claude_state", () => ({ status: "absent" }))
    .on("store_oauth_token", () => null)
    .on("model_byo_key_set", ({ provider }) => {
      providers.push(provider as string);
      return {};
    })
    .on("model_byo_key_clear", ({ provider }) => {
      providers.splice(providers.indexOf(provider as string), 1);
      return {};
    })
    .on("get_model_catalog", () => ({ models: [] }))
    .on("get_model_quality", () => ({ models: [] }))
    .on("get_setup_status", () => ({}))
    .on("model_route_resolve", () => ({ kind: "local", model_id: "qwen3-8b", reason: "local default", cost_warning: null }));
}

function saveKey(form: HTMLElement, provider: string) {
  fireEvent.change(within(form).getByLabelText("Provider"), { target: { value: provider } });
  fireEvent.change(within(form).getByLabelText("API key"), { target: { value: "sk-1" } });
  fireEvent.click(within(form).getByRole("button", { name: "Save key" }));
}

describe("the model record's one cache entry", () => {
  it("shows a key saved or removed in one view in the other without remounting either", async () => {
    kernel(["openai"]);
    const client = createQueryClient();
    const wizard = within(renderWithQueries(<WizardRoot />, client).container);
    const settings = within(renderWithQueries(<SettingsShell />, client).container);
    await settings.findByText("OpenAI (GPT)");
    fireEvent.click(wizard.getByRole("radio", { name: /Use my cloud model/ }));
    await wizard.findByText("OpenAI (GPT) configured");

    // Saved in the wizard: the settings list takes it.
    fireEvent.click(wizard.getByRole("button", { name: /Change/ }));
    saveKey(wizard.getByRole("button", { name: "Save key" }).closest("form")!, "mistral");
    await settings.findByText("Mistral");

    // Saved in the settings: the wizard lists it.
    fireEvent.click(settings.getByRole("button", { name: "+ Add a provider" }));
    saveKey(settings.getByRole("button", { name: "Save key" }).closest("form")!, "xai");
    await wizard.findByText("xAI (Grok) configured");
    expect(settings.getByText("xAI (Grok)")).toBeInTheDocument();

    // Removed in the settings: the wizard drops it.
    fireEvent.click(within(settings.getByText("OpenAI (GPT)").closest(".bordered-row") as HTMLElement).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(wizard.queryByText("OpenAI (GPT) configured")).toBeNull());
    expect(settings.queryByText("OpenAI (GPT)")).toBeNull();
    expect(wizard.getByText("Mistral configured")).toBeInTheDocument();
  });

  it("hands the record the settings page read to the wizard, which still asks at its own mount", async () => {
    kernel(["openai"]);
    const client = createQueryClient();
    const settings = renderWithQueries(<SettingsShell />, client);
    await screen.findByText("OpenAI (GPT)");
    settings.unmount();
    channel.on("model_state", () => new Promise(() => undefined));
    renderWithQueries(<WizardRoot />, client);
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(2));
    fireEvent.click(screen.getByRole("radio", { name: /Use my cloud model/ }));
    expect(screen.getByText("OpenAI (GPT) configured")).toBeInTheDocument();
  });

  it("does not hand on the record of a settings load that a newer one replaced", async () => {
    kernel(["openai", "mistral"]);
    const client = createQueryClient();
    const settings = renderWithQueries(<SettingsShell />, client);
    await screen.findByText("Mistral");
    const remove = (name: string) =>
      fireEvent.click(within(screen.getByText(name).closest(".bordered-row") as HTMLElement).getByRole("button", { name: "Remove" }));
    let answerLate: () => void = () => undefined;
    channel.on("model_state", () => new Promise((r) => (answerLate = () => r({ choice: "byo", byo_providers: ["openai"] }))));
    remove("Mistral");
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(2));
    channel.on("model_state", () => ({ choice: "byo", byo_providers: [] }));
    remove("OpenAI (GPT)");
    await screen.findByText("No providers configured. Add one to route cloud tasks.");
    await act(async () => {
      answerLate();
      await new Promise((r) => setTimeout(r, 0));
    });
    settings.unmount();
    channel.on("model_state", () => new Promise(() => undefined));
    renderWithQueries(<WizardRoot />, client);
    fireEvent.click(screen.getByRole("radio", { name: /Use my cloud model/ }));
    expect(screen.queryByText("OpenAI (GPT) configured")).toBeNull();
    expect(screen.getByRole("button", { name: "Save key" })).toBeInTheDocument();
  });
});

describe("a failing read", () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, string, () => ReactElement, number]>([
    ["the wizard's model step", "model_state", () => <WizardRoot />, 0],
    ["the settings page", "model_state", () => <SettingsShell />, 1],
    ["the settings page", "get_model_catalog", () => <SettingsShell />, 1],
  ])("in %s, %s is asked once per mount: no retry, none on focus or reconnect", async (_view, failing, view, logged) => {
    kernel([]);
    channel.on(failing, () => {
      throw "Brellwyn's kernel isn't running.";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.useFakeTimers();
    try {
      const { unmount } = renderWithQueries(view());
      const settle = async (ms: number) => {
        for (let left = ms; left > 0; left -= 100) await act(() => vi.advanceTimersByTimeAsync(100));
      };
      await settle(10_000);
      await act(async () => {
        window.dispatchEvent(new Event("visibilitychange"));
        window.dispatchEvent(new Event("offline"));
        window.dispatchEvent(new Event("online"));
        await vi.advanceTimersByTimeAsync(100);
      });
      await settle(10_000);
      expect(channel.callsOf(failing)).toHaveLength(1);
      expect(errors.mock.calls.filter(([text]) => text === "models panel load failed")).toHaveLength(logged);
      unmount();
    } finally {
      errors.mockRestore();
    }
  });
});
