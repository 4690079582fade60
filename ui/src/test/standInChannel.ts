import type { PageChannel } from "../lib/types";

type Handler = (args: Record<string, unknown>) => unknown;

// A stand-in for the desktop shell's side of the page channel: each command answers through a
// handler that the test sets; an unknown command is refused as the shell refuses it. A handler
// that throws a string rejects the call with that plain text, as the shell does.
export class StandInChannel implements PageChannel {
  handlers = new Map<string, Handler>();
  calls: { name: string; args: Record<string, unknown> }[] = [];
  private nextId = 1;
  private listeners = new Map<number, (payload: unknown) => void>();
  private subscriptions = new Map<string, number[]>();

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    if (name === "plugin:event|listen") {
      const eventId = this.nextId++;
      const list = this.subscriptions.get(args.event as string) ?? [];
      list.push(args.handler as number);
      this.subscriptions.set(args.event as string, list);
      return Promise.resolve(eventId);
    }
    if (name === "plugin:event|unlisten") return Promise.resolve(null);
    const handler = this.handlers.get(name);
    if (!handler) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  register(fn: (payload: unknown) => void): number {
    const id = this.nextId++;
    this.listeners.set(id, fn);
    return id;
  }

  unregister(id: number): void {
    this.listeners.delete(id);
  }

  emit(handler: number, payload: unknown): void {
    this.listeners.get(handler)?.(payload);
  }

  // Delivers a shell event to every page function still subscribed to it.
  fire(event: string, payload: unknown = null): void {
    for (const id of this.subscriptions.get(event) ?? []) this.emit(id, payload);
  }

  reset(): void {
    this.handlers.clear();
    this.calls = [];
    this.listeners.clear();
    this.subscriptions.clear();
  }
}

export const channel = new StandInChannel();
