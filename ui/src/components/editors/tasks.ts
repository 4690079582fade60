// Long work of the editors (a body's loading, a JSON diff) is a generator of small steps, run here
// in tasks of a bounded length so the page keeps answering between them. A step that yields
// NEW_TASK ends its task there: what follows it is large enough to want a task of its own.

export const NEW_TASK = "new task";
export type Steps<T> = Generator<void | typeof NEW_TASK, T, undefined>;

// About how long one task goes on taking steps (one step is far shorter).
export const TASK_MS = 12;
// The pause between two tasks of the same work. WebKit runs its garbage collector on timers that
// wait while page tasks are due: with tasks back to back, a 1 MB mail's load piled up 200 MiB of
// garbage before its first collection. With this pause the collector keeps up, and the work ends
// hardly later, the page drawing between its tasks anyway.
export const TASK_GAP_MS = 16;

// Takes steps until the work returns or `budgetMs` has passed (or a step asks for a new task).
export function runFor<T>(task: Steps<T>, budgetMs: number): { done: true; value: T } | { done: false } {
  const end = performance.now() + budgetMs;
  for (;;) {
    const step = task.next();
    if (step.done) return { done: true, value: step.value };
    if (step.value === NEW_TASK || performance.now() >= end) return { done: false };
  }
}

// The work to its end in one go.
export function drain<T>(task: Steps<T>): T {
  for (;;) {
    const step = task.next();
    if (step.done) return step.value;
  }
}

// How late a task may start before it lets the page go first. Past it, another long task (a poll's
// reply of a long card list) ran in the pause, and a task begun right after it would make one
// stall of the two with no frame drawn between them.
export const LATE_MS = 20;

// The work in tasks of about `budgetMs`, the first after the current one and each next one after a
// pause of TASK_GAP_MS; `done` gets its value. A task that starts late goes after what is due
// first, once.
// Returns the cancel, after which no step runs and `done` is not called.
export function runInTasks<T>(task: Steps<T>, done: (value: T) => void, budgetMs = TASK_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let cancelled = false;
  let due = performance.now();
  let yielded = false;
  const slice = () => {
    if (cancelled) return;
    if (!yielded && performance.now() > due + LATE_MS) {
      yielded = true;
      timer = setTimeout(slice, 0);
      return;
    }
    yielded = false;
    const step = runFor(task, budgetMs);
    if (step.done) {
      done(step.value);
      return;
    }
    due = performance.now() + TASK_GAP_MS;
    timer = setTimeout(slice, TASK_GAP_MS);
  };
  timer = setTimeout(slice, 0);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}
