import { useEffect, useRef, useState } from "react";
import { undoLast } from "../lib/api";
import { errorText } from "../lib/errors";

export interface UndoToast {
  kind: "success" | "nothing" | "error";
  message: string;
}

export const UNDO_TOAST_MS = 2500;

// A field's own text undo is never taken over.
function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable;
}

export function isUndoKey(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && (e.key === "z" || e.key === "Z") && !isTextTarget(e.target);
}

export function useUndo(): UndoToast | null {
  const [toast, setToast] = useState<UndoToast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    const show = (t: UndoToast) => {
      if (!alive) return;
      clearTimeout(timer.current);
      setToast(t);
      timer.current = setTimeout(() => setToast(null), UNDO_TOAST_MS);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!isUndoKey(e)) return;
      e.preventDefault();
      undoLast().then(
        (r) =>
          show(
            r.status === "undone"
              ? { kind: "success", message: `Undone (${r.inverse_tool}).` }
              : { kind: "nothing", message: "Nothing to undo." },
          ),
        (err: unknown) => show({ kind: "error", message: errorText(err, "undo failed") }),
      );
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      clearTimeout(timer.current);
    };
  }, []);

  return toast;
}
