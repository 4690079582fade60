import { describe, expect, it } from "vitest";
import { NEW_TASK, TASK_GAP_MS, runInTasks, type Steps } from "./tasks";

// Three tasks of work; `between` runs at the end of the first.
function* threeTasks(log: string[], between: () => void): Steps<string> {
  log.push("a");
  between();
  yield NEW_TASK;
  log.push("b");
  yield NEW_TASK;
  log.push("c");
  return "done";
}

const settle = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("runInTasks", () => {
  it("lets a task that falls due while another holds the page go before a late step", async () => {
    const log: string[] = [];
    // The next step is due TASK_GAP_MS after the first. Another task holds the page well past
    // that, and a short one falls due after the step but before the long one ends.
    const between = () => {
      setTimeout(() => {
        log.push("long");
        const end = performance.now() + 4 * TASK_GAP_MS;
        while (performance.now() < end);
      }, 0);
      setTimeout(() => log.push("short"), TASK_GAP_MS + 8);
    };
    const value = await new Promise((resolve) => runInTasks(threeTasks(log, between), resolve));
    expect(value).toBe("done");
    expect(log).toEqual(["a", "long", "short", "b", "c"]);
  });

  it("runs no step once cancelled", async () => {
    const log: string[] = [];
    let done = false;
    let cancel = () => {};
    cancel = runInTasks(threeTasks(log, () => queueMicrotask(() => cancel())), () => (done = true));
    await settle(4 * TASK_GAP_MS);
    expect(log).toEqual(["a"]);
    expect(done).toBe(false);
  });
});
