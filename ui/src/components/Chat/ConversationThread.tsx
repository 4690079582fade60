import { memo, useCallback, useEffect, useRef } from "react";
import { useFocusKeeper } from "../Layout/focus";
import { useChatStream } from "../../hooks/useChatStream";
import { useConversation } from "../../hooks/useConversation";
import { useSubmitForm } from "../../hooks/useSubmitForm";
import type { ChatMessage } from "../../lib/types/chat";
import { ChatInput } from "./ChatInput";
import { MessageRenderer } from "./MessageRenderer";
import { ThinkingIndicator } from "./ThinkingIndicator";

const author = (role: string) => (role === "user" ? "You" : "Brellwyn");

const NO_MESSAGES: ChatMessage[] = [];

// Drawn again only when the committed messages change, not at every streamed piece.
const MessageList = memo(function MessageList({
  messages,
  onSubmitForm,
}: {
  messages: ChatMessage[];
  onSubmitForm: (pausedPlanId: string, values: unknown) => void;
}) {
  return messages.map((m) => (
    <div key={m.id} className="chat-message" data-kind={m.kind}>
      <div className="chat-author">{author(m.role)}</div>
      <MessageRenderer message={m} onSubmitForm={onSubmitForm} />
    </div>
  ));
});

export function ConversationThread({ conversationId }: { conversationId: string | null }) {
  const conversation = useConversation(conversationId);
  const { isStreaming, thinking, lastMessageText, send } = useChatStream(conversationId);
  const submitForm = useSubmitForm(conversationId ?? "");
  const end = useRef<HTMLDivElement>(null);
  const thread = useRef<HTMLElement>(null);
  useFocusKeeper(thread, conversationId);
  const { refetch } = conversation;
  const messages = conversation.data?.messages;
  const onSubmitForm = useCallback(
    (pausedPlanId: string, values: unknown) => {
      submitForm(pausedPlanId, values).catch(() => undefined);
    },
    [submitForm],
  );

  // The committed conversation replaces the streamed text once a turn ends. (A conversation that
  // becomes active is fetched by its query, which is stale at once.)
  const wasStreaming = useRef(false);
  useEffect(() => {
    if (wasStreaming.current && !isStreaming && conversationId !== null) void refetch();
    wasStreaming.current = isStreaming;
  }, [conversationId, isStreaming, refetch]);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages]);

  if (conversationId === null) {
    return (
      <section className="chat-thread chat-thread-empty">
        <p className="muted">Select a conversation, or hit + New chat.</p>
      </section>
    );
  }

  return (
    <section ref={thread} className="chat-thread" aria-label="Conversation">
      {/* Scrolls, so it takes the focus and its keys. The committed messages form the log, which
          announces each new one once; the streamed text grows outside it, unannounced. */}
      <div className="chat-messages" tabIndex={0} role="region" aria-label="Messages">
        <div className="chat-log" role="log">
          <MessageList messages={messages ?? NO_MESSAGES} onSubmitForm={onSubmitForm} />
        </div>
        {isStreaming && lastMessageText !== "" && (
          <div className="chat-message chat-streaming" aria-live="off">
            <div className="chat-author">Brellwyn</div>
            <div className="chat-text">{lastMessageText}</div>
          </div>
        )}
        <ThinkingIndicator thinking={thinking} />
        <div ref={end} />
      </div>
      <ChatInput onSend={send} disabled={isStreaming} />
    </section>
  );
}
