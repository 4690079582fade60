import { sortConversations } from "../../hooks/useConversationList";
import type { ConversationSummary } from "../../lib/types/chat";
import { ConversationListItem } from "./ConversationListItem";

export function ConversationList({
  conversations,
  activeId,
  onSelect,
  onNew,
}: {
  conversations: ConversationSummary[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onNew: () => void;
}) {
  return (
    <nav className="chat-list" aria-label="Conversations">
      <button type="button" className="chat-new" onClick={onNew}>
        + New chat
      </button>
      {sortConversations(conversations).map((c) => (
        <ConversationListItem key={c.id} conv={c} isActive={c.id === activeId} onSelect={onSelect} />
      ))}
    </nav>
  );
}
