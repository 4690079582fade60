import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../lib/errors";
import { ipc } from "../lib/ipc";

export interface OpenChatOutcome {
  opened: (url: string) => void;
  failed: (err: unknown) => void;
}

// Asks the shell to open the kernel's browser tab. Every answer is handed on, not only the last
// one's, and only while the view that asked is still there.
export function useOpenChatInBrowser(): (outcome: OpenChatOutcome) => void {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return useCallback((outcome: OpenChatOutcome) => {
    ipc("open_chat_in_browser").then(
      (opened) => {
        if (alive.current) outcome.opened(opened);
      },
      (err: unknown) => {
        if (alive.current) outcome.failed(err);
      },
    );
  }, []);
}

export type Handoff = { state: "idle" } | { state: "opening" } | { state: "opened" } | { state: "failed"; error: string };

// Opens the kernel's browser tab from the desktop window, telling how it went.
export function useBrowserHandoff() {
  const [handoff, setHandoff] = useState<Handoff>({ state: "idle" });
  const openChatInBrowser = useOpenChatInBrowser();
  const open = useCallback(() => {
    setHandoff({ state: "opening" });
    openChatInBrowser({
      opened: () => setHandoff({ state: "opened" }),
      failed: (err) => setHandoff({ state: "failed", error: errorText(err, "unknown error") }),
    });
  }, [openChatInBrowser]);
  return { handoff, open };
}
