import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { AppBody, choosePhase, createQueryClient, type Phase } from "./App";
import { resetFeatureFlagsForTests } from "./hooks/useFeatureFlags";
import { DEFAULT_WIZARD_STATE, WIZARD_STATE_EVENT } from "./hooks/useWizardRecord";
import type { WizardState } from "./lib/types";
import { channel } from "./test/standInChannel";

const KERNEL_RECORD: WizardState = { ...DEFAULT_WIZARD_STATE, current_step: "model", updated_at: "2026-06-01T10:00:00Z" };
const record = (over: Partial<WizardState>): WizardState => ({ ...KERNEL_RECORD, ...over });
const NOT_RUNNING = "Brellwyn's kernel isn't running. See ~/.local/share/com.brellwyn.app/logs/sidecar.log and bootstrap.log.";
const READY = { phase: "ready", bytes_downloaded: 0, bytes_total: null, error: null, attempt: null };

describe("choosePhase", () => {
  const off = { demo_mode: false, force_wizard: false };
  const force = { demo_mode: false, force_wizard: true };
  it.each<[string, WizardState | null, typeof off, boolean, boolean, Phase]>([
    ["no record yet", null, off, false, false, "loading"],
    ["demo and completed", record({ demo_mode: true, completed: true }), force, false, false, "morning"],
    ["demo and completed, settings open", record({ demo_mode: true, completed: true }), off, true, false, "settings"],
    ["demo, not completed, forced", record({ demo_mode: true }), force, false, false, "wizard"],
    ["not completed", record({}), off, true, false, "wizard"],
    ["not completed, dismissed", record({}), off, false, true, "chat"],
    ["dismissed but forced", record({}), force, false, true, "wizard"],
    ["completed", record({ completed: true }), off, false, false, "chat"],
    ["completed, settings open", record({ completed: true }), off, true, false, "settings"],
    ["completed but forced", record({ completed: true }), force, true, false, "wizard"],
  ])("%s", (_label, rec, flags, settingsOpen, dismissed, phase) => {
    expect(choosePhase(rec, flags, settingsOpen, dismissed)).toBe(phase);
  });
});

// Moves fake time on in small steps, each its own act, so that renders and effects run between
// timers as they would in a browser.
async function advance(ms: number) {
  for (let left = ms; left > 0; left -= 50) {
    await act(() => vi.advanceTimersByTimeAsync(Math.min(50, left)));
  }
}

function renderBody() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <AppBody />
    </QueryClientProvider>,
  );
}

type ShellOptions = { wizard?: WizardState | (() => WizardState); force?: boolean; chat?: () => unknown };

function shell({ wizard = KERNEL_RECORD, force = false, chat = () => "http://127.0.0.1:4100/ui/" }: ShellOptions = {}) {
  channel
    .on("get_bootstrap_state", () => READY)
    .on("get_feature_flags", () => ({ demo_mode: false, force_wizard: force }))
    .on("get_wizard_state", () => (typeof wizard === "function" ? wizard() : wizard))
    .on("get_pending_count", () => 2)
    .on("set_wizard_state", () => ({}))
    .on("model_state", () => ({ choice: "skip", byo_providers: [] }))
    .on("model_select", () => null)
    .on("open_chat_in_browser", chat);
}

describe("AppBody", () => {
  beforeEach(() => resetFeatureFlagsForTests());

  it("shows the setup window until setup is ready, and again when a later poll says otherwise", async () => {
    vi.useFakeTimers();
    try {
      shell();
      let phase = "manifest";
      channel.on("get_bootstrap_state", () => ({ ...READY, phase }));
      renderBody();
      await advance(100);
      expect(screen.getByText("Fetching release manifest…")).toBeInTheDocument();
      expect(screen.queryByRole("heading", { name: "Pick the brain" })).toBeNull();
      phase = "ready";
      await advance(1000);
      expect(screen.getByRole("heading", { name: "Pick the brain" })).toBeInTheDocument();
      // The poll goes on after ready.
      phase = "checking";
      await advance(1000);
      expect(screen.getByText("Checking existing install…")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("goes to the morning surface for a completed demo record even with force_wizard", async () => {
    shell({ wizard: record({ demo_mode: true, completed: true }), force: true });
    renderBody();
    await screen.findByRole("button", { name: "Settings" });
    expect(screen.queryByRole("grid", { name: "Cards" })).not.toBeNull();
    expect(screen.getByText("Demo · Connect real data to replace these cards").closest("[role=status]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("navigation", { name: "Settings" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.queryByRole("grid", { name: "Cards" })).not.toBeNull();
  });

  it("opens the morning surface after the wizard when the kernel's completed record is a demo one", async () => {
    shell({ wizard: record({ demo_mode: true }) });
    channel.on("set_wizard_state", (args) => record({ demo_mode: true, completed: args.completed === true, current_step: "done" }));
    renderBody();
    await waitFor(() => expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await screen.findByRole("grid", { name: "Cards" });
    expect(screen.getByText("Demo · Connect real data to replace these cards").closest("[role=status]")).not.toBeNull();
    expect(channel.callsOf("open_chat_in_browser")).toEqual([]);
  });

  it("keeps the wizard on screen after finishing when force_wizard is set", async () => {
    shell({ force: true, wizard: record({ demo_mode: true }) });
    // The completing write answers the completed demo record that would open the morning surface.
    channel.on("set_wizard_state", (args) => record({ demo_mode: true, completed: args.completed === true, current_step: "done" }));
    renderBody();
    await waitFor(() => expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await waitFor(() => expect(channel.callsOf("set_wizard_state")).toContainEqual({ completed: true }));
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await waitFor(() => expect(channel.callsOf("set_wizard_state").filter((a) => a.completed)).toHaveLength(2));
    expect(screen.getByRole("heading", { name: "You are set" })).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Cards" })).toBeNull();
  });

  it("hands off to the browser after the wizard, and reopens it on return from settings", async () => {
    shell({
      chat: () => {
        throw NOT_RUNNING;
      },
    });
    renderBody();
    await waitFor(() => expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.click(screen.getByRole("button", { name: "Open my brief" }));
    await screen.findByRole("heading", { name: "Brellwyn chat is open in your browser" });
    await screen.findByText(`Couldn’t open the browser: ${NOT_RUNNING}`);
    expect(screen.queryByText(/127\.0\.0\.1/)).toBeNull();

    channel.on("open_chat_in_browser", () => "http://127.0.0.1:4100/ui/");
    fireEvent.click(screen.getByRole("button", { name: "Reopen chat in browser" }));
    await screen.findByText("http://127.0.0.1:4100/ui/");
    expect(screen.queryByText(/Couldn’t open the browser/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("navigation", { name: "Settings" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByRole("heading", { name: "Brellwyn chat is open in your browser" });
    await waitFor(() => expect(channel.callsOf("open_chat_in_browser")).toHaveLength(3));
  });

  it("uses the default record at once when get_wizard_state fails, and asks on no timer", async () => {
    vi.useFakeTimers();
    try {
      shell();
      channel.on("get_wizard_state", () => {
        throw "boom";
      });
      renderBody();
      await advance(100);
      expect(screen.getByRole("heading", { name: "Pick the brain" })).toBeInTheDocument();
      const asks = channel.callsOf("get_wizard_state").length;
      await advance(10_000);
      expect(channel.callsOf("get_wizard_state")).toHaveLength(asks);
    } finally {
      vi.useRealTimers();
    }
  });

  // The shell answers its default record until the kernel's is stored, then announces the stored
  // record once. The page shows the default's wizard at once and learns the kernel's record
  // whether the announcement comes after its subscription or went out before it stood.
  it.each([
    ["announced after the page subscribed", true],
    ["stored before the subscription stood", false],
  ])("shows the default record's wizard at once and the kernel's record once it is %s", async (_label, announced) => {
    vi.useFakeTimers();
    try {
      let stored = false;
      const completed = record({ completed: true });
      shell({
        wizard: () => {
          const answer = stored ? completed : DEFAULT_WIZARD_STATE;
          // Without an announcement the record is stored just after the first answer.
          if (!announced) stored = true;
          return answer;
        },
      });
      renderBody();
      await advance(100);
      if (announced) {
        expect(screen.getByRole("heading", { name: "Pick the brain" })).toBeInTheDocument();
        stored = true;
        act(() => channel.fire(WIZARD_STATE_EVENT, completed));
      }
      await advance(100);
      expect(screen.getByRole("heading", { name: "Brellwyn chat is open in your browser" })).toBeInTheDocument();
      const asks = channel.callsOf("get_wizard_state").length;
      expect(asks).toBeLessThanOrEqual(2);
      await advance(10_000);
      expect(channel.callsOf("get_wizard_state")).toHaveLength(asks);
    } finally {
      vi.useRealTimers();
    }
  });

  // The first answer can still be on its way when the subscription stands: it was asked before
  // then, so an announcement may have gone out unheard meanwhile, and the record is asked anew.
  it("asks again once subscribed when the first answer is still on its way, and takes the new one", async () => {
    vi.useFakeTimers();
    try {
      let answerFirst: ((r: WizardState) => void) | null = null;
      const completed = record({ completed: true });
      shell({ wizard: completed });
      channel.on("get_wizard_state", () =>
        channel.callsOf("get_wizard_state").length === 1 ? new Promise<WizardState>((resolve) => (answerFirst = resolve)) : completed,
      );
      renderBody();
      await advance(100);
      // Asked before the record was stored: the default comes back, late.
      act(() => answerFirst?.(DEFAULT_WIZARD_STATE));
      await advance(100);
      expect(screen.getByRole("heading", { name: "Brellwyn chat is open in your browser" })).toBeInTheDocument();
      expect(channel.callsOf("get_wizard_state")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks for the pending count at mount, then every 5 s, shows 0 before the first answer and keeps the last after a failure", async () => {
    vi.useFakeTimers();
    try {
      shell({ wizard: record({ completed: true }) });
      let count: number | null = 4;
      let first: ((n: number) => void) | null = null;
      channel.on("get_pending_count", () => {
        if (channel.callsOf("get_pending_count").length === 1) return new Promise<number>((resolve) => (first = resolve));
        if (count === null) throw "down";
        return count;
      });
      renderBody();
      await advance(100);
      expect(channel.callsOf("get_pending_count")).toHaveLength(1);
      expect(screen.getByLabelText("0 pending")).toBeInTheDocument();
      act(() => first!(4));
      await advance(10);
      expect(screen.getByRole("status", { name: "4 pending" })).toBeInTheDocument();
      await advance(4800);
      expect(channel.callsOf("get_pending_count")).toHaveLength(1);
      await advance(200);
      expect(channel.callsOf("get_pending_count")).toHaveLength(2);
      await advance(5000);
      expect(channel.callsOf("get_pending_count")).toHaveLength(3);
      count = 7;
      act(() => channel.fire("card-update"));
      await advance(10);
      expect(screen.getByLabelText("7 pending")).toBeInTheDocument();
      const before = channel.callsOf("get_pending_count").length;
      count = null;
      await advance(5000);
      // A failed ask is tried once more a second later; the count shown stays.
      await advance(1100);
      expect(channel.callsOf("get_pending_count")).toHaveLength(before + 2);
      expect(screen.getByLabelText("7 pending")).toBeInTheDocument();
      await advance(12_000);
      expect(screen.getByLabelText("7 pending")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("odd replies", () => {
  beforeEach(() => resetFeatureFlagsForTests());

  it.each([
    ["null", null, "Preparing…"],
    ["a text", "ready", "Preparing…"],
    ["an error of an unknown kind with an object message", { phase: "error", error: { kind: "weird", message: { a: 1 } } }, null],
  ])("keeps the setup window for a bootstrap reply that is %s", async (_label, reply, text) => {
    shell();
    channel.on("get_bootstrap_state", () => reply);
    renderBody();
    await waitFor(() => expect(channel.callsOf("get_bootstrap_state")).toHaveLength(1));
    expect(screen.getByRole("heading", { name: "Setting up Brellwyn" })).toBeInTheDocument();
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("draws the wizard from malformed flags, record, model state and subscription replies", async () => {
    vi.useFakeTimers();
    try {
      shell();
      channel
        .on("get_feature_flags", () => null)
        .on("get_wizard_state", () => "x")
        .on("get_pending_count", () => "x")
        .on("model_state", () => ({ choice: 5, byo_providers: [{}, "openai", 7] }))
        .on("byo_claude_state", () => ({ status: "connected", subscription_label: {} }));
      renderBody();
      await advance(500);
      expect(screen.getByRole("heading", { name: "Pick the brain" })).toBeInTheDocument();
      fireEvent.click(screen.getByRole("radio", { name: /Use my cloud model/ }));
      await advance(100);
      expect(screen.getByText("OpenAI (GPT) configured")).toBeInTheDocument();
      expect(screen.getByText("✓ Claude connected")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled();
    } finally {
      vi.useRealTimers();
    }
  });
});
