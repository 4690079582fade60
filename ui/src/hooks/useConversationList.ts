import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../lib/api";
import type { ConversationListResponse, ConversationSummary, CreatedConversation } from "../lib/types/chat";

export const CHAT_LIST_KEY = ["chat", "list"] as const;
export const CHAT_LIST_STALE_MS = 5000;

export const fetchConversationList = () => api.get<ConversationListResponse>("/ipc/chat/conversations");
export const createConversation = () => api.post<CreatedConversation>("/ipc/chat/conversations", {});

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

// A new conversation is opened only once the list holds it, so the list never lacks the open one.
export function useCreateConversation() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: createConversation,
    onSuccess: () => client.invalidateQueries({ queryKey: CHAT_LIST_KEY }),
  });
}
