import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { CHAT_LIST_KEY, useConversationList } from "../../hooks/useConversationList";
import { useUndo } from "../../hooks/useUndo";
import { api } from "../../lib/api";
import type { CreatedConversation } from "../../lib/types/chat";
import { ConversationList } from "./ConversationList";
import { ConversationThread } from "./ConversationThread";
import "./chat.css";

export function ChatShell() {
  const [activeId, setActiveId] = useState<string | null>(null);
  const list = useConversationList();
  const toast = useUndo();
  const client = useQueryClient();

  const onNew = () => {
    api
      .post<CreatedConversation>("/ipc/chat/conversations", {})
      .then(async (created) => {
        await client.invalidateQueries({ queryKey: CHAT_LIST_KEY });
        setActiveId(created.conversation_id);
      })
      .catch(() => undefined);
  };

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
