import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../App";
import { makeCard } from "../components/MorningSurface/testCards";
import { channel } from "../test/standInChannel";
import { useCards } from "./useCards";

function setup(initial: number) {
  let cards = Array.from({ length: initial }, (_, i) => makeCard(`c${i}`));
  channel.on("get_morning_cards", () => cards);
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const hook = renderHook(() => useCards(), { wrapper });
  const all = cards;
  const setCards = async (n: number) => {
    cards = all.slice(0, n);
    await act(() => client.invalidateQueries());
    await waitFor(() => expect(hook.result.current.cards).toHaveLength(n));
  };
  return { hook, setCards };
}

describe("useCards", () => {
  it("clamps the focus at both ends and again when the list shrinks", async () => {
    const { hook, setCards } = setup(3);
    await waitFor(() => expect(hook.result.current.cards).toHaveLength(3));
    const r = () => hook.result.current;
    act(() => r().prev());
    expect(r().focusIndex).toBe(0);
    act(() => r().next());
    act(() => r().next());
    act(() => r().next());
    expect(r().focusIndex).toBe(2);
    act(() => r().focus(7));
    expect(r().focusIndex).toBe(2);
    await setCards(2);
    expect(r().focusIndex).toBe(1);
    // The clamp is kept: the list growing back leaves the focus where it moved to.
    await setCards(3);
    expect(r().focusIndex).toBe(1);
    await setCards(0);
    expect(r().focusIndex).toBe(0);
    act(() => r().next());
    expect(r().focusIndex).toBe(0);
  });

  it("asks at mount and then every 5 s, not later", async () => {
    vi.useFakeTimers();
    try {
      const { hook } = setup(2);
      const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
      await step(10);
      expect(hook.result.current.cards).toHaveLength(2);
      const asks = () => channel.callsOf("get_morning_cards").length;
      expect(asks()).toBe(1);
      await step(4980);
      expect(asks()).toBe(1);
      await step(20);
      expect(asks()).toBe(2);
      await step(5000);
      expect(asks()).toBe(3);
      await step(15_000);
      expect(asks()).toBe(6);
    } finally {
      vi.useRealTimers();
    }
  });

  it("fetches again at once on a card-update event, and keeps the last cards after a failure", async () => {
    const { hook } = setup(2);
    await waitFor(() => expect(hook.result.current.cards).toHaveLength(2));
    await waitFor(() => expect(channel.callsOf("plugin:event|listen")).toContainEqual(expect.objectContaining({ event: "card-update" })));
    const before = channel.callsOf("get_morning_cards").length;
    channel.on("get_morning_cards", () => {
      throw "sidecar HTTP 500 Internal Server Error: boom";
    });
    act(() => channel.fire("card-update"));
    await waitFor(() => expect(channel.callsOf("get_morning_cards").length).toBeGreaterThan(before + 1), { timeout: 5000 });
    expect(hook.result.current.cards).toHaveLength(2);
  });
});
