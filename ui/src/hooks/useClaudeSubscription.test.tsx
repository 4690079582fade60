import { act, fireEvent, render, screen } from "@testing-library/react";
import { channel } from "../test/standInChannel";
import type { ByoClaudeState } from "../lib/types";
import { ClaudeSubscriptionConnect } from "../wizard/ClaudeSubscriptionConnect";
import { subscriptionReducer, type SubscriptionState, type UiKind } from "./useClaudeSubscription";

const at = (ui: UiKind, waitStartedAt: number | null = null): SubscriptionState => ({ ui, waitStartedAt });
const reply = (r: Partial<ByoClaudeState>, now = 0) => ({ type: "reply" as const, reply: r as ByoClaudeState, now });

describe("subscriptionReducer on a state reply", () => {
  it.each<[string, SubscriptionState, Partial<ByoClaudeState>, number, UiKind]>([
    ["connected without a label", at({ kind: "probing" }), { status: "connected" }, 0, { kind: "connected", label: "Claude" }],
    ["connected with a label", at({ kind: "waiting", jobId: "j" }, 0), { status: "connected", subscription_label: "Max" }, 95_000, { kind: "connected", label: "Max" }],
    ["disabled", at({ kind: "absent" }), { status: "disabled" }, 0, { kind: "disabled" }],
    ["absent with a running job", at({ kind: "probing" }), { status: "absent", job_id: "j", job_status: "running" }, 0, { kind: "waiting", jobId: "j" }],
    ["absent while probing", at({ kind: "probing" }), { status: "absent" }, 0, { kind: "absent" }],
    ["absent while absent", at({ kind: "absent" }), { status: "absent" }, 0, { kind: "absent" }],
    ["absent after waiting", at({ kind: "waiting", jobId: "j" }, 0), { status: "absent", error: "denied" }, 10, { kind: "error", message: "denied", offerSignIn: true }],
    ["absent after launching", at({ kind: "launching" }), { status: "absent" }, 0, { kind: "error", message: "Sign-in did not complete.", offerSignIn: true }],
    ["absent past 90 s of waiting", at({ kind: "waiting", jobId: "j" }, 0), { status: "absent", job_id: "j", job_status: "running" }, 90_001, { kind: "error", message: "Sign-in timed out. Try again?", offerSignIn: true }],
    ["absent at exactly 90 s", at({ kind: "waiting", jobId: "j" }, 0), { status: "absent", job_id: "j", job_status: "running" }, 90_000, { kind: "waiting", jobId: "j" }],
    ["an untimed wait never times out", at({ kind: "waiting", jobId: "j" }), { status: "absent", job_id: "j", job_status: "running" }, 500_000, { kind: "waiting", jobId: "j" }],
    ["an unknown reply", at({ kind: "probing" }), {}, 0, { kind: "absent" }],
  ])("%s", (_label, state, r, now, ui) => {
    expect(subscriptionReducer(state, reply(r, now)).ui).toEqual(ui);
  });

  it.each([
    ["claude cli: not installed", false],
    ["network down", true],
  ])("a start failure %s offers a new sign-in: %s", (text, offer) => {
    expect(subscriptionReducer(at({ kind: "launching" }), { type: "start_failed", text }).ui).toEqual({
      kind: "error",
      message: text,
      offerSignIn: offer,
    });
  });
});

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("ClaudeSubscriptionConnect", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("signs in, polls every second while waiting, and times out after 90 s", async () => {
    channel.on("byo_claude_state", () => ({ status: "absent" }));
    channel.on("byo_claude_start", () => ({ job_id: "j" }));
    const onConnected = vi.fn();
    render(<ClaudeSubscriptionConnect onConnected={onConnected} />);
    expect(screen.getByText("Checking…")).toBeInTheDocument();
    await flush();
    expect(screen.getByText(/^Use your Claude subscription instead of an API key/)).toBeInTheDocument();

    channel.on("byo_claude_state", () => ({ status: "absent", job_id: "j", job_status: "running" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Claude" }));
    await flush();
    expect(screen.getByText(/^Browser opened — finish signing in there/)).toBeInTheDocument();
    await flush(10_000);
    expect(channel.callsOf("byo_claude_state")).toHaveLength(11);

    await flush(79_000);
    expect(screen.getByText(/^Browser opened/)).toBeInTheDocument();
    await flush(2_000);
    expect(screen.getByText("Sign-in failed: Sign-in timed out. Try again?")).toBeInTheDocument();
    const count = channel.callsOf("byo_claude_state").length;
    await flush(5000);
    expect(channel.callsOf("byo_claude_state")).toHaveLength(count);
    expect(screen.getByRole("button", { name: "Sign in again" })).toBeInTheDocument();
    expect(onConnected).toHaveBeenLastCalledWith(false);
  });

  it("connects, reports it, disconnects and signs in again", async () => {
    channel.on("byo_claude_state", () => ({ status: "connected" }));
    channel.on("byo_claude_disconnect", () => null);
    channel.on("byo_claude_sign_in_again", () => null);
    const onConnected = vi.fn();
    render(<ClaudeSubscriptionConnect onConnected={onConnected} />);
    await flush();
    expect(screen.getByText("✓ Claude connected")).toBeInTheDocument();
    expect(onConnected).toHaveBeenLastCalledWith(true);

    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await flush();
    expect(screen.getByText("Disconnected.")).toBeInTheDocument();
    expect(onConnected).toHaveBeenLastCalledWith(false);

    channel.on("byo_claude_state", () => ({ status: "connected", subscription_label: "Claude Max" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    await flush();
    expect(screen.getByText("✓ Claude Max connected")).toBeInTheDocument();
  });

  it("shows a failed probe as an error with a new sign-in", async () => {
    channel.on("byo_claude_state", () => {
      throw "Brellwyn's kernel isn't running.";
    });
    render(<ClaudeSubscriptionConnect />);
    await flush();
    expect(screen.getByText("Sign-in failed: Brellwyn's kernel isn't running.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign in again" })).toBeInTheDocument();
  });

  it("offers no new sign-in when the command-line tool is missing", async () => {
    channel.on("byo_claude_state", () => ({ status: "absent" }));
    channel.on("byo_claude_start", () => {
      throw "claude CLI: not found on PATH";
    });
    render(<ClaudeSubscriptionConnect />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Claude" }));
    await flush();
    expect(screen.getByText("Sign-in failed: claude CLI: not found on PATH")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
