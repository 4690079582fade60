import type { ConversationSummary } from "../../lib/types/chat";

export function ConversationListItem({
  conv,
  isActive,
  onSelect,
}: {
  conv: ConversationSummary;
  isActive: boolean;
  onSelect: (id: string) => void;
}) {
  const preview = conv.last_message_preview;
  return (
    <button
      type="button"
      className={isActive ? "chat-item chat-item-active" : "chat-item"}
      aria-current={isActive ? "true" : undefined}
      onClick={() => onSelect(conv.id)}
    >
      <span className="chat-item-title">
        {conv.is_pinned && <span className="chat-star">★ </span>}
        {conv.title}
      </span>
      {preview !== undefined && preview !== null && preview !== "" && (
        <span className="chat-item-preview">{preview}</span>
      )}
    </button>
  );
}
