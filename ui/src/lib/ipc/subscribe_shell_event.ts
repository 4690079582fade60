// The page side of the shell's event subscription. Loaded on first use as a chunk of its own.
export async function subscribe_shell_event(
  event: string,
  handler: (payload: unknown) => void,
): Promise<() => void> {
  const channel = window.__BRELLWYN_CHANNEL__;
  if (!channel) throw new Error(`Brellwyn page channel is gone (event ${event})`);
  const handlerId = channel.register(handler);
  let eventId: unknown;
  try {
    eventId = await channel.invoke("plugin:event|listen", { event, handler: handlerId });
  } catch (err) {
    channel.unregister(handlerId);
    throw err;
  }
  return () => {
    channel.unregister(handlerId);
    channel.invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}
