// The stand-in shell: injected before the page's scripts, it plays the desktop shell's side of
// the page channel from a scenario that the test changes through `window.__standIn`.
import type { Page } from "playwright-core";

export interface StandInState {
  bootstrap: Record<string, unknown>;
  flags: { demo_mode: boolean; force_wizard: boolean };
  kernelRecord: Record<string, unknown>;
  kernelDelayMs: number;
  readyAt: number | null;
  chatUrl: string | null;
  calls: { name: string; args: Record<string, unknown> }[];
  violations: string[];
  wizardSeenAt: number | null;
  cards: Record<string, unknown>[];
  // While set, the listing the page polls, whatever the cards' status.
  heldCards: Record<string, unknown>[] | null;
  setupStatus: Record<string, unknown>;
}

// A finished wizard on the demo deck: the morning surface with the stand-in's cards.
export const DEMO_RECORD = {
  completed: true,
  completed_at: "2026-06-01T08:00:00Z",
  current_step: "done",
  updated_at: "2026-06-01T08:00:00Z",
  demo_mode: true,
  files_root: null,
  demo_deck: "support_queue",
};

export interface Scenario {
  kernelRecord: Record<string, unknown>;
  kernelDelayMs: number;
  ready?: boolean;
  cards?: Record<string, unknown>[];
  // Synthetic cards added after `cards`, for long lists.
  cardCount?: number;
  // The setup status the shell forwards, instead of a ready one with no sources.
  setupStatus?: Record<string, unknown>;
}

export function installStandIn(scenario: Scenario): void {
  const idle = { phase: "idle", bytes_downloaded: 0, bytes_total: null, error: null, attempt: null };
  const defaultRecord = {
    completed: false,
    completed_at: null,
    current_step: "welcome",
    updated_at: "",
    demo_mode: false,
    files_root: null,
    demo_deck: null,
  };
  const notRunning =
    "Brellwyn's kernel isn't running. See ~/.local/share/com.brellwyn.app/logs/sidecar.log and bootstrap.log.";
  const s: StandInState = {
    bootstrap: scenario.ready ? { ...idle, phase: "ready" } : { ...idle },
    flags: { demo_mode: false, force_wizard: false },
    kernelRecord: scenario.kernelRecord,
    kernelDelayMs: scenario.kernelDelayMs,
    readyAt: null,
    chatUrl: null,
    calls: [],
    violations: [],
    wizardSeenAt: null,
    cards: [...(scenario.cards ?? [])],
    heldCards: null,
    setupStatus: scenario.setupStatus ?? {
      ready: true,
      sources: [],
      local_model: { downloading: false, phase: "done" },
      embedding_model: { installed: true, phase: "done", error: null },
    },
  };
  const classes = ["READ", "REVERSIBLE", "IRREVERSIBLE", "EXTERNAL"];
  for (let i = 0; i < (scenario.cardCount ?? 0); i++) {
    s.cards.push({
      id: `bulk-${i}`,
      action_class: classes[i % 4],
      created_at: new Date(Date.UTC(2026, 5, 1) - i * 60000).toISOString(),
      status: "pending",
      summary: `Bulk card ${i}`,
      detail: { type: "generic", content: `Card ${i}` },
      grounding: { model_version: "demo", confidence: 0.5, as_of: "today", source_fact_ids: [] },
    });
  }
  const setStatus = (id: unknown, status: string) => {
    const card = s.cards.find((c) => c.id === id);
    if (card) card.status = status;
    return { ok: true, card_id: id, status };
  };
  (window as unknown as { __standIn: StandInState }).__standIn = s;

  document.addEventListener("securitypolicyviolation", (e) => {
    s.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  // Only what each change brings is read, not the whole page: a page of huge content changes often.
  new MutationObserver((records) => {
    if (s.wizardSeenAt !== null) return;
    for (const r of records) {
      const nodes = r.type === "characterData" ? [r.target] : Array.from(r.addedNodes);
      if (nodes.some((n) => n.textContent?.includes("Pick the brain"))) {
        s.wizardSeenAt = Date.now();
        return;
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });

  const listeners = new Map<number, (payload: unknown) => void>();
  const wizardListeners: number[] = [];
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_bootstrap_state: () => {
      if (s.bootstrap.phase === "ready" && s.readyAt === null) {
        s.readyAt = Date.now();
        // As the shell does once the kernel's record is stored: announced to the page.
        setTimeout(() => {
          for (const id of wizardListeners) listeners.get(id)?.({ ...s.kernelRecord });
        }, s.kernelDelayMs);
      }
      return s.bootstrap;
    },
    retry_bootstrap: () => {
      s.bootstrap = { ...idle };
      return null;
    },
    open_bootstrap_logs: () => null,
    get_feature_flags: () => s.flags,
    // The shell answers its default record until the kernel has started and its record is stored.
    get_wizard_state: () =>
      s.readyAt !== null && Date.now() - s.readyAt >= s.kernelDelayMs ? s.kernelRecord : defaultRecord,
    get_pending_count: () => s.cards.filter((c) => c.status !== "approved").length,
    get_morning_cards: () => s.heldCards ?? s.cards.filter((c) => c.status !== "approved"),
    approve_card: (args) => setStatus(args.card_id, "approved"),
    undo_card: (args) => setStatus(args.card_id, "undone"),
    edit_card: (args) => {
      const card = s.cards.find((c) => c.id === args.card_id);
      if (card && args.edited_detail !== null) card.detail = args.edited_detail;
      return setStatus(args.card_id, "edited");
    },
    set_wizard_state: () => ({ ...s.kernelRecord }),
    model_state: () => ({ choice: null, byo_providers: [], local_model_id: "qwen3-8b" }),
    model_select: () => null,
    model_download_start: () => ({ job_id: "job-1" }),
    model_download_status: () => ({ phase: "running", bytes_done: 536870912, bytes_total: 5368709120, error: null }),
    model_download_cancel: () => null,
    byo_claude_state: () => ({ status: "absent" }),
    get_setup_status: () => s.setupStatus,
    get_model_catalog: () => ({ models: [{ id: "qwen3-8b", tier: "balanced", display_name: "Qwen3-8B" }] }),
    get_model_quality: () => ({
      models: [{ model_id: "qwen3-8b", display_name: "Qwen3-8B", verdict: "unknown", measured_at: null }],
    }),
    model_route_resolve: () => ({ kind: "local", model_id: "qwen3-8b", reason: "the local model is the default", cost_warning: null }),
    open_chat_in_browser: () => {
      if (s.chatUrl === null) throw notRunning;
      return s.chatUrl;
    },
    "plugin:event|listen": (args) => {
      if (args.event === "wizard-state") wizardListeners.push(args.handler as number);
      return 1;
    },
    "plugin:event|unlisten": () => null,
  };
  let nextId = 1;
  (window as unknown as { __BRELLWYN_CHANNEL__: unknown }).__BRELLWYN_CHANNEL__ = {
    invoke(name: string, args: Record<string, unknown>) {
      s.calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    register(fn: (payload: unknown) => void) {
      const id = nextId++;
      listeners.set(id, fn);
      return id;
    },
    unregister(id: number) {
      listeners.delete(id);
    },
    emit(handler: number, payload: unknown) {
      listeners.get(handler)?.(payload);
    },
  };
}

// The stand-in's state as the page has it now.
export function readStandIn(page: Page): Promise<StandInState> {
  return page.evaluate(() => (window as unknown as { __standIn: StandInState }).__standIn);
}
