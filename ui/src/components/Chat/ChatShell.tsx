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

  // The toast takes a strip of its own under the chat, at the window's bottom right, so it lies
  // over no control at any size; the strip is always drawn so that each toast is announced.
  return (
    <div className="chat-column">
      <h1 className="visually-hidden">Brellwyn chat</h1>
      <div className="chat-shell">
        <ConversationList
          conversations={list.data?.conversations ?? []}
          activeId={activeId}
          onSelect={setActiveId}
          onNew={onNew}
        />
        <ConversationThread conversationId={activeId} />
      </div>
      <div className="chat-toast-room" role="status">
        {toast !== null && <div className={`chat-toast chat-toast-${toast.kind}`}>{toast.message}</div>}
      </div>
    </div>
  );
}
