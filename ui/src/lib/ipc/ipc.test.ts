import { channel } from "../../test/standInChannel";

describe("ipc inside the shell", () => {
  it("sends snake_case arguments, an empty object when omitted, and rejects with the plain text", async () => {
    const { ipc, isDesktopShell } = await import(".");
    expect(isDesktopShell).toBe(true);
    channel.on("model_select", () => null).on("get_pending_count", () => 3);
    await expect(ipc("get_pending_count")).resolves.toBe(3);
    await ipc("model_select", { choice: "local" });
    expect(channel.calls).toEqual([
      { name: "get_pending_count", args: {} },
      { name: "model_select", args: { choice: "local" } },
    ]);
    await expect(ipc("approve_card", { card_id: "c" })).rejects.toBe("Command approve_card not found");
  });

  it("subscribes to a shell event and ends the subscription", async () => {
    const { subscribeShellEvent } = await import(".");
    const seen: unknown[] = [];
    const stop = await subscribeShellEvent("card-update", (p) => seen.push(p));
    const listen = channel.callsOf("plugin:event|listen")[0];
    expect(listen).toMatchObject({ event: "card-update", handler: expect.any(Number) });
    channel.fire("card-update", { n: 1 });
    stop();
    channel.fire("card-update", { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(channel.callsOf("plugin:event|unlisten")).toEqual([{ event: "card-update", eventId: expect.any(Number) }]);
  });
});

describe("mode choice", () => {
  it.each([
    ["inside the shell with a token", true, "tok", false],
    ["outside the shell without a token", false, "", false],
    ["outside the shell with a token", false, "tok", true],
  ])("%s: browser chat mode %s", async (_label, inShell, token, browserMode) => {
    const saved = window.__BRELLWYN_CHANNEL__;
    if (!inShell) delete window.__BRELLWYN_CHANNEL__;
    vi.resetModules();
    try {
      const { setCsrfToken } = await import("../api");
      const { isBrowserChatMode } = await import("../../App");
      setCsrfToken(token);
      expect(isBrowserChatMode()).toBe(browserMode);
    } finally {
      window.__BRELLWYN_CHANNEL__ = saved;
    }
  });
});

describe("ipc outside the shell", () => {
  it("rejects at once with an error naming the command", async () => {
    const saved = window.__BRELLWYN_CHANNEL__;
    delete window.__BRELLWYN_CHANNEL__;
    vi.resetModules();
    try {
      const { ipc, isDesktopShell } = await import(".");
      expect(isDesktopShell).toBe(false);
      await expect(ipc("get_bootstrap_state")).rejects.toThrow(/get_bootstrap_state/);
    } finally {
      window.__BRELLWYN_CHANNEL__ = saved;
    }
  });
});
