import { useEffect, useRef } from "react";

export type KeyName = "j" | "k" | " " | "Meta+Enter" | "Meta+z" | "e" | "Escape";
export type KeyMap = Record<KeyName, () => void>;

const TEXT_INPUT_TYPES = new Set(["text", "search", "email", "url", "tel", "password", "number", "date", "datetime-local", "month", "time", "week"]);

// Typing in a field or an editor never triggers a binding.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  return target.isContentEditable || target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

// Ctrl and Meta are one modifier; Shift changes the key's name (J for j) and so matches nothing.
export function keyName(event: KeyboardEvent): string {
  return (event.ctrlKey || event.metaKey ? "Meta+" : "") + event.key;
}

export function useKeyboard(map: Partial<KeyMap>): void {
  const latest = useRef(map);
  latest.current = map;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isEditableTarget(event.target)) return;
      const action = latest.current[keyName(event) as KeyName];
      if (!action) return;
      event.preventDefault();
      action();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
