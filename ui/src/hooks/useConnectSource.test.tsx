import type { ReactNode } from "react";
import { act, renderHook } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../App";
import { channel } from "../test/standInChannel";
import { installKernel, KernelReply, type StandInKernel } from "../test/standInKernel";
import { connectReducer, POLL_INTERVAL_MS, useConnectSource, type ConnectEvent, type ConnectState } from "./useConnectSource";

let kernel: StandInKernel;
let opened: string[];

function renderConnect() {
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  return renderHook(() => useConnectSource(), { wrapper });
}

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  kernel = installKernel();
  opened = [];
  vi.stubGlobal("open", (url: string) => {
    opened.push(url);
    return null;
  });
  kernel.on("POST /ipc/wizard/oauth/start", () => ({ auth_url: "https://accounts.google.com/x", state_token: "s t/1" }));
  kernel.on("POST /ipc/sources", () => ({ ok: true }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("connectGoogle", () => {
  // Replies of the sign-in status, one per poll; the last one repeats.
  function statusReplies(...replies: unknown[]) {
    kernel.on("GET /ipc/wizard/oauth/status", () => (replies.length > 1 ? replies.shift() : replies[0]));
  }

  it.each<[string, unknown, string]>([
    ["with an address", { status: "success", account_email: "ann@example.org" }, "ann@example.org"],
    ["without an address", { status: "success" }, ""],
  ])("registers mail, then calendar, after a success %s", async (_label, success, account) => {
    statusReplies({ status: "pending" }, { status: "pending" }, success);
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    expect(result.current.phase).toBe("connecting");
    await flush();
    expect(kernel.sent("POST /ipc/wizard/oauth/start")[0]?.body).toEqual({ provider: "google" });
    expect(opened).toEqual(["https://accounts.google.com/x"]);
    const polls = kernel.sent("GET /ipc/wizard/oauth/status");
    expect(polls).toHaveLength(1);
    expect(polls[0]?.query.get("state_token")).toBe("s t/1");
    await flush(POLL_INTERVAL_MS - 1);
    expect(kernel.sent("GET /ipc/wizard/oauth/status")).toHaveLength(1);
    await flush(1 + POLL_INTERVAL_MS);
    expect(kernel.sent("GET /ipc/wizard/oauth/status")).toHaveLength(3);
    expect(kernel.sent("POST /ipc/sources").map((r) => r.body)).toEqual([
      { provider: "google-gmail", account_label: account },
      { provider: "google-calendar", account_label: account },
    ]);
    expect(result.current).toMatchObject({ phase: "success", error: null });
  });

  it.each<[string, unknown, string]>([
    ["the kernel's text", { status: "error", error: "access denied" }, "access denied"],
    ["no text", { status: "error" }, "Sign-in failed."],
    ["an empty text", { status: "error", error: "" }, "Sign-in failed."],
  ])("shows a refused sign-in with %s and registers nothing", async (_label, reply, text) => {
    statusReplies(reply);
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush();
    expect(result.current).toMatchObject({ phase: "error", error: text });
    expect(kernel.sent("POST /ipc/sources")).toEqual([]);
  });

  it("times out after about 80 polls, one request out at a time", async () => {
    let out = 0;
    let most = 0;
    kernel.on("GET /ipc/wizard/oauth/status", async () => {
      out += 1;
      most = Math.max(most, out);
      await new Promise((r) => setTimeout(r, 200));
      out -= 1;
      return { status: "pending" };
    });
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush(119_000);
    expect(result.current.phase).toBe("connecting");
    await flush(3000);
    expect(result.current).toMatchObject({ phase: "error", error: "Sign-in timed out. Try again?" });
    const polls = kernel.sent("GET /ipc/wizard/oauth/status").length;
    expect(polls).toBeGreaterThanOrEqual(70);
    expect(polls).toBeLessThanOrEqual(82);
    expect(most).toBe(1);
  });

  it("takes a success that answers after the deadline, since the deadline is checked after each reply", async () => {
    kernel.on("GET /ipc/wizard/oauth/status", async () => {
      await new Promise((r) => setTimeout(r, 125_000));
      return { status: "success", account_email: "late@example.org" };
    });
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush(126_000);
    expect(kernel.sent("GET /ipc/wizard/oauth/status")).toHaveLength(1);
    expect(kernel.sent("POST /ipc/sources")).toHaveLength(2);
    expect(result.current).toMatchObject({ phase: "success", error: null });
  });

  it("sends the calendar registration only once the mail one is answered", async () => {
    statusReplies({ status: "success", account_email: "a@b.c" });
    let answer: () => void = () => undefined;
    kernel.on("POST /ipc/sources", (req) =>
      (req.body as { provider: string }).provider === "google-gmail" ? new Promise((r) => (answer = () => r({ ok: true }))) : { ok: true },
    );
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush(1000);
    expect(kernel.sent("POST /ipc/sources").map((r) => (r.body as { provider: string }).provider)).toEqual(["google-gmail"]);
    answer();
    await flush();
    expect(kernel.sent("POST /ipc/sources").map((r) => (r.body as { provider: string }).provider)).toEqual(["google-gmail", "google-calendar"]);
    expect(result.current.phase).toBe("success");
  });

  it("keeps the mail source and shows the error when the calendar registration fails", async () => {
    statusReplies({ status: "success", account_email: "a@b.c" });
    kernel.on("POST /ipc/sources", (req) => {
      if ((req.body as { provider: string }).provider === "google-calendar") throw new KernelReply(409, { error: "calendar already linked" });
      return { ok: true };
    });
    const { result } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush();
    expect(kernel.sent("POST /ipc/sources")).toHaveLength(2);
    expect(result.current).toMatchObject({ phase: "error", error: "calendar already linked" });
  });

  it("stops at its next step once its view has gone", async () => {
    statusReplies({ status: "pending" });
    const { result, unmount } = renderConnect();
    act(() => result.current.connectGoogle());
    await flush();
    unmount();
    await flush(10_000);
    expect(kernel.sent("GET /ipc/wizard/oauth/status")).toHaveLength(1);
  });
});

describe("connectFolder inside the desktop shell", () => {
  it("takes the chosen folder, blanks and all, and marks the status stale", async () => {
    channel.on("pick_folder", () => ({ path: " /home/ann/My Files " }));
    const { result } = renderConnect();
    act(() => result.current.connectFolder());
    await flush();
    expect(kernel.sent("POST /ipc/sources")[0]?.body).toEqual({ provider: "files", account_label: " /home/ann/My Files " });
    expect(result.current.phase).toBe("success");
  });

  it("returns to idle quietly when the chooser is cancelled", async () => {
    channel.on("pick_folder", () => ({ path: null }));
    const { result } = renderConnect();
    act(() => result.current.connectFolder());
    await flush();
    expect(result.current).toMatchObject({ phase: "idle", error: null });
    expect(kernel.requests).toEqual([]);
  });

  it("uses a given path without the chooser and shows a failed chooser's text", async () => {
    const { result } = renderConnect();
    act(() => result.current.connectFolder("/srv/x"));
    await flush();
    expect(channel.callsOf("pick_folder")).toEqual([]);
    expect(kernel.sent("POST /ipc/sources")[0]?.body).toEqual({ provider: "files", account_label: "/srv/x" });
    channel.on("pick_folder", () => {
      throw "folder picker channel dropped: channel closed";
    });
    act(() => result.current.connectFolder(""));
    await flush();
    expect(result.current).toMatchObject({ phase: "error", error: "folder picker channel dropped: channel closed" });
  });
});

describe("connectReducer", () => {
  const idle: ConnectState = { phase: "idle", error: null };
  const connecting: ConnectState = { phase: "connecting", error: null };
  const success: ConnectState = { phase: "success", error: null };
  const error: ConnectState = { phase: "error", error: "denied" };
  const events: Record<string, ConnectEvent> = {
    begin: { type: "begin" },
    cancelled: { type: "cancelled" },
    done: { type: "done" },
    failed: { type: "failed", text: "denied" },
  };
  // Each event leads to the same phase from every state: a new attempt clears an old error, and
  // the last word of a flow wins.
  const next: Record<string, ConnectState> = { begin: connecting, cancelled: idle, done: success, failed: error };
  const rows = [idle, connecting, success, error].flatMap((state) => Object.keys(events).map((name) => [state.phase, name, state] as const));
  it.each(rows)("%s, then %s", (_phase, name, state) => {
    expect(connectReducer(state, events[name]!)).toEqual(next[name]);
  });
  it("keeps the failure's own text", () => {
    expect(connectReducer(connecting, { type: "failed", text: "The sign-in window was closed." })).toEqual({ phase: "error", error: "The sign-in window was closed." });
  });
});
