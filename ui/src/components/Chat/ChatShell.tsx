// Placeholder until the chat surface is built.
export function ChatShell() {
  return <div className="placeholder" data-placeholder="ChatShell" />;
}
