import { api } from "./api";
import { ipc, isDesktopShell } from "./ipc";
import type { IpcCommand, IpcCommands } from "./types";

// The one place that picks the road to the kernel's data. In the desktop window a relative kernel
// path reaches the shell's asset origin, so a read goes through the shell's forwarding command;
// in the browser tab that the kernel serves, the page calls the kernel's route itself.
export function kernelRead<K extends IpcCommand>(command: K, route: string, args?: IpcCommands[K]["args"]): Promise<IpcCommands[K]["reply"]> {
  return isDesktopShell ? ipc(command, args) : api.get<IpcCommands[K]["reply"]>(route);
}
