import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { renderWithQueries as render } from "../test/renderWithQueries";
import { channel } from "../test/standInChannel";
import { ByoKeyForm } from "./ByoKeyForm";
import { WizardRoot } from "./WizardRoot";

const continueButton = () => screen.getByRole("button", { name: "Continue" });
const card = (name: RegExp) => screen.getByRole("radio", { name });

function kernel({ choice = null as string | null, providers = [] as string[], claude = "absent" } = {}) {
  channel
    .on("set_wizard_state", () => ({}))
    .on("model_state", () => ({ choice, byo_providers: providers }))
    .on("model_select", () => null)
    .on("byo_claude_state", () => ({ status: claude }));
}

describe("WizardRoot", () => {
  it("walks from the model step to the closing step and completes", async () => {
    kernel();
    const onDone = vi.fn();
    render(<WizardRoot onDone={onDone} />);
    expect(screen.getByRole("heading", { name: "Pick the brain" })).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Step 1 of 1" }).querySelectorAll(".dot-filled")).toHaveLength(1);
    expect(continueButton()).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    await waitFor(() => expect(channel.callsOf("set_wizard_state")).toEqual([{ current_step: "model" }]));

    fireEvent.click(card(/Skip — decide later/));
    expect(continueButton()).toBeEnabled();
    expect(screen.getByText("You can pick later in Settings → Models.")).toBeInTheDocument();
    fireEvent.click(continueButton());

    expect(screen.getByRole("heading", { name: "You are set" })).toBeInTheDocument();
    expect(screen.getByText(/^Your model is getting ready\./)).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Step 1 of 1" }).querySelectorAll(".dot-filled")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(channel.callsOf("set_wizard_state")).toEqual([{ current_step: "model" }, { current_step: "done" }, { completed: true }]);
    expect(channel.callsOf("model_select")).toEqual([{ choice: "skip" }]);
  });

  it("leaves the wizard even when the kernel rejects completion", async () => {
    kernel({ choice: "skip" });
    channel.on("set_wizard_state", (args) => {
      if (args.completed) throw "sidecar HTTP 500 Internal Server Error: no";
      return {};
    });
    const onDone = vi.fn();
    render(<WizardRoot onDone={onDone} />);
    await waitFor(() => expect(continueButton()).toBeEnabled());
    fireEvent.click(continueButton());
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
  });
});

describe("ModelStep", () => {
  it("takes the kernel's local choice before the user picks: download panel and Continue at once", async () => {
    kernel({ choice: "local" });
    render(<WizardRoot />);
    await waitFor(() => expect(card(/Use the local model/)).toHaveAttribute("aria-checked", "true"));
    expect(screen.getByRole("button", { name: "Start download" })).toBeInTheDocument();
    // The step reports its readiness to the frame one render later.
    await waitFor(() => expect(continueButton()).toBeEnabled());
  });

  it("keeps the user's pick over a later answer but still takes its providers", async () => {
    let answer: (v: unknown) => void = () => undefined;
    kernel();
    channel.on("model_state", () => new Promise((r) => (answer = r)));
    render(<WizardRoot />);
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(1));
    fireEvent.click(card(/Skip — decide later/));
    await waitFor(() => expect(channel.callsOf("model_select")).toHaveLength(1));
    // The answer and the renders it causes run inside act, so the check below sees them.
    await act(() => Promise.resolve().then(() => answer({ choice: "byo", byo_providers: ["openai"] })));
    expect(card(/Skip — decide later/)).toHaveAttribute("aria-checked", "true");
    fireEvent.click(card(/Use my cloud model/));
    await waitFor(() => expect(screen.getByText("OpenAI (GPT) configured")).toBeInTheDocument());
    await waitFor(() => expect(continueButton()).toBeEnabled());
  });

  it("keeps a pick and a key saved meanwhile over a record read before them", async () => {
    let answer: (v: unknown) => void = () => undefined;
    kernel();
    channel
      .on("model_state", () => new Promise((r) => (answer = r)))
      .on("store_oauth_token", () => null)
      .on("model_byo_key_set", () => ({}));
    render(<WizardRoot />);
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(1));
    fireEvent.click(card(/Use my cloud model/));
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "mistral" } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "k" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByText("Mistral configured");
    // The read from before the save answers last, with another choice and without the new key.
    await act(() => Promise.resolve().then(() => answer({ choice: "local", byo_providers: ["openai"] })));
    await screen.findByText("OpenAI (GPT) configured");
    expect(card(/Use my cloud model/)).toHaveAttribute("aria-checked", "true");
    expect(screen.getByText("Mistral configured")).toBeInTheDocument();
    expect(continueButton()).toBeEnabled();
  });

  it("needs a saved key or a connected subscription for the cloud choice", async () => {
    kernel();
    render(<WizardRoot />);
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(1));
    fireEvent.click(card(/Use my cloud model/));
    await screen.findByRole("button", { name: "Sign in with Claude" });
    expect(continueButton()).toBeDisabled();
    expect(screen.getByText("or")).toBeInTheDocument();
    // The shell's secret store refuses every key, so a save never reaches the kernel.
    channel.on("store_oauth_token", () => {
      throw "secret store unavailable";
    });
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: "mistral" } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "k" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByText("secret store unavailable");
    expect(channel.callsOf("model_byo_key_set")).toHaveLength(0);
    expect(continueButton()).toBeDisabled();

    channel.on("store_oauth_token", () => null).on("model_byo_key_set", () => ({}));
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByText("Mistral configured");
    expect(continueButton()).toBeEnabled();

    fireEvent.click(screen.getByRole("button", { name: "Change →" }));
    expect(screen.getByLabelText("Provider")).toHaveValue("mistral");
    expect(screen.queryByText("Mistral configured")).toBeNull();
  });

  it("counts a connected subscription as ready", async () => {
    kernel({ claude: "connected" });
    render(<WizardRoot />);
    fireEvent.click(card(/Use my cloud model/));
    await screen.findByText("✓ Claude connected");
    await waitFor(() => expect(continueButton()).toBeEnabled());
  });

  it("starts with nothing chosen when model_state fails", async () => {
    kernel();
    channel.on("model_state", () => {
      throw "Brellwyn's kernel isn't running.";
    });
    render(<WizardRoot />);
    await waitFor(() => expect(channel.callsOf("model_state")).toHaveLength(1));
    expect(screen.getAllByRole("radio").map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "false", "false"]);
    expect(card(/Skip/)).toHaveClass("option-muted");
  });
});

describe("ByoKeyForm", () => {
  it.each([
    ["", "abc", false],
    ["openai", "   ", false],
    ["openai", "  sk-1 ", true],
  ])("provider %j and key %j: Save key enabled %s", (provider, key, enabled) => {
    render(<ByoKeyForm />);
    fireEvent.change(screen.getByLabelText("Provider"), { target: { value: provider } });
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: key } });
    expect(screen.getByRole("button", { name: "Save key" })).toHaveProperty("disabled", !enabled);
  });

  it("stores the key exactly as typed under the provider's service, then tells the kernel the provider", async () => {
    channel.on("store_oauth_token", () => null).on("model_byo_key_set", () => ({}));
    const onSaved = vi.fn();
    render(<ByoKeyForm initialProvider="anthropic" onSaved={onSaved} />);
    const input = screen.getByLabelText("API key");
    expect(input).toHaveAttribute("type", "password");
    expect(input).toHaveAttribute("placeholder", "Paste your API key");
    fireEvent.change(input, { target: { value: "  sk-1 " } });
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith("anthropic"));
    expect(channel.callsOf("store_oauth_token")).toEqual([{ service: "model_byo:anthropic", token: "  sk-1 " }]);
    expect(channel.callsOf("model_byo_key_set")).toEqual([{ provider: "anthropic" }]);
    expect(input).toHaveValue("");
  });

  it("keeps the key and shows the fallback text for a failure that is no text", async () => {
    channel.on("store_oauth_token", () => null).on("model_byo_key_set", () => {
      throw { code: 1 };
    });
    render(<ByoKeyForm initialProvider="xai" />);
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "k" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    await screen.findByText("Could not save the key.");
    expect(screen.getByLabelText("API key")).toHaveValue("k");
    expect(screen.getByRole("button", { name: "Save key" })).toBeEnabled();
  });
});
