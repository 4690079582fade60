import type { MorningCard } from ".";

// Records of the kernel's chat routes, as the browser tab reads them.

export interface ConversationSummary {
  id: string;
  title: string;
  is_pinned: boolean;
  updated_at: string;
  last_message_preview?: string;
}

export interface ConversationListResponse {
  conversations: ConversationSummary[];
}

export interface CreatedConversation {
  conversation_id: string;
  title: string;
  created_at: string;
}

export interface JsonSchema {
  type?: string;
  enum?: unknown[];
  format?: string;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  items?: JsonSchema;
}

export interface MessageContentText {
  text: string;
}
export interface MessageContentInlineCard {
  card: MorningCard;
}
export interface MessageContentInlineGenApp {
  artifact_id: string;
  paused_plan_id: string;
  prompt: string;
  schema: JsonSchema;
  archetype: string;
}
export interface MessageContentThinking {
  phase: string;
  note?: string;
}
export interface MessageContentError {
  message: string;
  recoverable: boolean;
}

export type ChatMessage =
  | { id: string; role: string; kind: "text"; content: MessageContentText }
  | { id: string; role: string; kind: "inline_card"; content: MessageContentInlineCard }
  | { id: string; role: string; kind: "inline_genapp"; content: MessageContentInlineGenApp }
  | { id: string; role: string; kind: "thinking"; content: MessageContentThinking }
  | { id: string; role: string; kind: "error"; content: MessageContentError }
  | { id: string; role: string; kind: string & {}; content: unknown };

export interface ConversationDetail {
  messages: ChatMessage[];
}
