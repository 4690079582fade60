import type { IpcCommand, IpcCommands } from "../types";

// Decided once when the module loads: the shell injects its channel before any page script runs.
export const isDesktopShell: boolean =
  typeof window !== "undefined" && typeof window.__BRELLWYN_CHANNEL__ === "object" && window.__BRELLWYN_CHANNEL__ !== null;

type InvokeFn = (name: string, args: Record<string, unknown>) => Promise<unknown>;

let invokeFn: InvokeFn | null = null;
let invokeLoading: Promise<InvokeFn> | null = null;

function getInvoke(): Promise<InvokeFn> {
  if (invokeFn) return Promise.resolve(invokeFn);
  invokeLoading ??= import("./call_shell_command").then((m) => {
    invokeFn = m.call_shell_command;
    return invokeFn;
  });
  return invokeLoading;
}

// Calls one shell command. A failure arrives as the shell's plain error text, not an Error.
export function ipc<K extends IpcCommand>(
  name: K,
  args?: IpcCommands[K]["args"],
): Promise<IpcCommands[K]["reply"]> {
  if (!isDesktopShell) {
    return Promise.reject(new Error(`ipc ${name}: not running inside the Brellwyn desktop shell`));
  }
  const payload = (args ?? {}) as Record<string, unknown>;
  return getInvoke().then((invoke) => invoke(name, payload) as Promise<IpcCommands[K]["reply"]>);
}

// Subscribes to a shell event; resolves with the function that ends the subscription.
export async function subscribeShellEvent(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  if (!isDesktopShell) throw new Error(`event ${event}: not running inside the Brellwyn desktop shell`);
  const m = await import("./subscribe_shell_event");
  return m.subscribe_shell_event(event, handler);
}
