import type { MessageContentThinking } from "../../lib/types/chat";

export const PHASE_LABEL: Record<string, string> = {
  recalling: "searching your data",
  drafting: "writing the answer",
  executing: "running the action",
};

export function thinkingText(thinking: MessageContentThinking): string {
  const label = Object.prototype.hasOwnProperty.call(PHASE_LABEL, thinking.phase)
    ? PHASE_LABEL[thinking.phase]
    : thinking.phase;
  const note = typeof thinking.note === "string" && thinking.note !== "" ? ` (${thinking.note})` : "";
  return `Brellwyn is ${label}…${note}`;
}

export function ThinkingIndicator({ thinking }: { thinking: MessageContentThinking | null }) {
  if (thinking === null) return null;
  return (
    <div className="chat-thinking" role="status" aria-live="polite">
      <span className="chat-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
      <span>{thinkingText(thinking)}</span>
    </div>
  );
}
