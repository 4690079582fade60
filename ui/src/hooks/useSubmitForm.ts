import { useCallback } from "react";
import { postDirect } from "../lib/api";

// Resumes the agent's paused plan with the form's values; the reply's stream is handed back
// unread.
export function useSubmitForm(conversationId: string) {
  return useCallback(
    async (pausedPlanId: string, values: unknown): Promise<ReadableStream<Uint8Array> | null> => {
      const res = await postDirect(`/ipc/chat/conversations/${conversationId}/submit_form`, {
        paused_plan_id: pausedPlanId,
        values,
      });
      return res.body;
    },
    [conversationId],
  );
}
