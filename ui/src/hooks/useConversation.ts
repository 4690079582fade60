import { useQuery } from "@tanstack/react-query";
import { api } from "../lib/api";
import type { ConversationDetail } from "../lib/types/chat";

export const conversationKey = (id: string) => ["chat", "conv", id] as const;

export function useConversation(id: string | null) {
  return useQuery({
    queryKey: conversationKey(id ?? ""),
    // The id goes into the path as it is.
    queryFn: () => api.get<ConversationDetail>(`/ipc/chat/conversations/${id}`),
    staleTime: 0,
    enabled: id !== null,
  });
}
