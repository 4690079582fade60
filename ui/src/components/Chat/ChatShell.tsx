import { useState } from "react";
import { useConversationList, useCreateConversation } from "../../hooks/useConversationList";
import { useUndo } from "../../hooks/useUndo";
import { ConversationList } from "./ConversationList";
import { ConversationThread } from "./ConversationThread";
import "./chat.css";

export function ChatShell() {
  const [activeId, setActiveId] = useState<string | null>(null);
  const list = useConversationList();
  const toast = useUndo();
  const create = useCreateConversation();

  // A failed create leaves the view as it was.
  const onNew = () => create.mutate(undefined, { onSuccess: (created) => setActiveId(created.conversation_id) });

  return (
    <div className="chat-shell">
      <ConversationList
        conversations={list.data?.conversations ?? []}
        activeId={activeId}
        onSelect={setActiveId}
        onNew={onNew}
      />
      <ConversationThread conversationId={activeId} />
      {toast !== null && (
        <div className={`chat-toast chat-toast-${toast.kind}`} role="status">
          {toast.message}
        </div>
      )}
    </div>
  );
}
