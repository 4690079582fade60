import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { notifyManager } from "@tanstack/react-query";
import { channel } from "./standInChannel";

// A loaded machine can take several seconds to run a few renders; the awaited conditions
// stay the same.
configure({ asyncUtilTimeout: 15000 });

// The query cache tells its users of a reply on a timer of its own, taken before a test can fake
// the timers; a microtask keeps that inside the test's control.
notifyManager.setScheduler(queueMicrotask);

// Installed before any page module loads, as the shell does before the page's scripts run.
window.__BRELLWYN_CHANNEL__ = channel;

afterEach(() => {
  cleanup();
  channel.reset();
  window.sessionStorage.clear();
  window.localStorage.clear();
});

// Load the channel chunks once up front, so that tests with fake timers need not wait for a
// module load on the first command.
const { ipc, subscribeShellEvent } = await import("../lib/ipc");
await ipc("get_bootstrap_state").catch(() => undefined);
await subscribeShellEvent("warm-up", () => undefined).then((stop) => stop());
channel.reset();
