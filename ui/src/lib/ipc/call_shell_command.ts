// The page side of the shell's command call. Loaded on first use as a chunk of its own.
export function call_shell_command(name: string, args: Record<string, unknown>): Promise<unknown> {
  const channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) return Promise.reject(`Brellwyn page channel is gone (command ${name})`);
  return channel.invoke(name, args);
}
