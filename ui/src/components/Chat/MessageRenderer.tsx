import type {
  ChatMessage,
  MessageContentError,
  MessageContentInlineCard,
  MessageContentInlineGenApp,
  MessageContentText,
  MessageContentThinking,
} from "../../lib/types/chat";
import { CardRow } from "../MorningSurface/CardRow";
import { InlineCard } from "./InlineCard";
import { InlineGenApp } from "./InlineGenApp";

// The row is only a preview in the chat: its click and buttons do nothing, so they are drawn
// disabled (the fieldset disables every button in it) and neither reached nor announced as working.
const nothing = () => undefined;

function approvalArgs(content: MessageContentInlineGenApp): Record<string, unknown> {
  const schema = content.schema as unknown;
  if (schema === undefined || schema === null) return {};
  const props = (schema as { properties?: unknown }).properties;
  return (props ?? schema) as Record<string, unknown>;
}

export function MessageRenderer({
  message,
  onSubmitForm,
}: {
  message: ChatMessage;
  onSubmitForm: (pausedPlanId: string, values: unknown) => void;
}) {
  switch (message.kind) {
    case "text":
      return <div className="chat-text">{(message.content as MessageContentText).text}</div>;
    case "inline_card": {
      const { card } = message.content as MessageContentInlineCard;
      return (
        <div>
          <fieldset className="chat-inline-card" disabled aria-label="Card preview">
            <div role="grid" aria-label="Card preview" aria-readonly="true">
              <CardRow card={card} isFocused={false} isExpanded={false} onApprove={nothing} onUndo={nothing} onToggleExpand={nothing} />
            </div>
          </fieldset>
          <p className="chat-note">Approve / Edit coming in v0.6</p>
        </div>
      );
    }
    case "inline_genapp": {
      const content = message.content as MessageContentInlineGenApp;
      if (content.archetype === "approval") {
        return <InlineCard cardId={content.artifact_id} prompt={content.prompt} args={approvalArgs(content)} />;
      }
      return (
        <InlineGenApp
          prompt={content.prompt}
          schema={content.schema}
          archetype={content.archetype}
          onSubmit={(values) => onSubmitForm(content.paused_plan_id, values)}
        />
      );
    }
    case "thinking":
      return <div className="chat-thinking-message">{(message.content as MessageContentThinking).phase}…</div>;
    case "error":
      return <div className="chat-error">{(message.content as MessageContentError).message}</div>;
    default:
      return <div className="muted">[unknown kind: {message.kind}]</div>;
  }
}
