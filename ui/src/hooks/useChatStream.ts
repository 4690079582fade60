import { useCallback, useEffect, useRef, useState } from "react";
import { postDirect } from "../lib/api";
import { parseSse } from "../lib/sse";
import type { MessageContentThinking } from "../lib/types/chat";

export interface ChatStreamState {
  isStreaming: boolean;
  thinking: MessageContentThinking | null;
  lastMessageText: string;
}

export const INITIAL: ChatStreamState = { isStreaming: false, thinking: null, lastMessageText: "" };

type Apply = (update: (s: ChatStreamState) => ChatStreamState) => void;

const nextFrame = (fn: () => void) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(fn);
  else setTimeout(fn, 16);
};

// One message turn: every way out (a bad status, no body, a failed read, a body that ends before
// "error" or "done") leaves the state not streaming.
// `onEnd` is told once, when the turn stops streaming (the body may still be read after that).
export async function runTurn(conversationId: string, text: string, apply: Apply, onEnd?: () => void): Promise<void> {
  let ended = false;
  const finish: Apply = (update) => {
    apply(update);
    if (!ended) {
      ended = true;
      onEnd?.();
    }
  };
  const end = (s: ChatStreamState): ChatStreamState => ({ ...s, isStreaming: false, thinking: null });
  // The pieces that arrive within one frame are drawn together: one drawing and one layout of the
  // growing text a frame, not one a piece. Any other event, and the end, draws them first.
  let pending = "";
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (pending === "") return;
    const text = pending;
    pending = "";
    apply((s) => ({ ...s, lastMessageText: s.lastMessageText + text }));
  };
  const finishTurn: Apply = (update) => {
    flush();
    finish(update);
  };
  apply(() => ({ ...INITIAL, isStreaming: true }));
  try {
    const res = await postDirect(`/ipc/chat/conversations/${conversationId}/send_message`, { text });
    if (res.status < 200 || res.status > 299 || !res.body) {
      finishTurn(() => INITIAL);
      return;
    }
    for await (const ev of parseSse(res.body)) {
      switch (ev.event) {
        case "thinking":
          flush();
          apply((s) => ({ ...s, thinking: ev.data as MessageContentThinking }));
          break;
        case "message_delta": {
          const chunk = (ev.data as { text_chunk?: unknown } | null)?.text_chunk;
          if (typeof chunk === "string") {
            pending += chunk;
            if (!scheduled) {
              scheduled = true;
              nextFrame(flush);
            }
          }
          break;
        }
        case "error":
        case "done":
          finishTurn(end);
          break;
        default:
          break;
      }
    }
  } catch {
    // The turn ends below, as for a body that stops early.
  }
  finishTurn(end);
}

export function useChatStream(conversationId: string | null) {
  const [state, setState] = useState<ChatStreamState>(INITIAL);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Two presses within one task both see the last drawing's state, so the running turn is
  // also kept here, where the second press sees the first.
  const turnRunning = useRef(false);

  const send = useCallback(
    (text: string) => {
      if (conversationId === null || turnRunning.current) return;
      turnRunning.current = true;
      void runTurn(
        conversationId,
        text,
        (update) => {
          if (alive.current) setState(update);
        },
        () => {
          turnRunning.current = false;
        },
      );
    },
    [conversationId],
  );

  return { ...state, send };
}
