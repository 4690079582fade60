import { useQuery } from "@tanstack/react-query";
import { api } from "../lib/api";
import type { ConversationListResponse, ConversationSummary } from "../lib/types/chat";

export const CHAT_LIST_KEY = ["chat", "list"] as const;
export const CHAT_LIST_STALE_MS = 5000;

export const fetchConversationList = () => api.get<ConversationListResponse>("/ipc/chat/conversations");

// Pinned first; within each group the greater `updated_at` text first.
export function sortConversations(list: readonly ConversationSummary[]): ConversationSummary[] {
  return [...list].sort((a, b) => {
    if (a.is_pinned !== b.is_pinned) return a.is_pinned ? -1 : 1;
    if (a.updated_at === b.updated_at) return 0;
    return a.updated_at > b.updated_at ? -1 : 1;
  });
}

export function useConversationList() {
  return useQuery({ queryKey: CHAT_LIST_KEY, queryFn: fetchConversationList, staleTime: CHAT_LIST_STALE_MS });
}
