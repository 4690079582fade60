import { useEffect } from "react";
import { useLatest } from "./useLatest";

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

// A focused control answers its own space bar and Enter: a button presses, a link follows.
const CONTROL = 'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"]), [role="button"], [role="link"], [role="checkbox"], [role="switch"], [role="radio"], [role="tab"], [role="menuitem"], [role="option"]';
const CONTROL_KEYS = new Set([" ", "Enter"]);

// A list's row is a tab stop, yet its keys are the list's: the space bar opens its card.
const LIST_ROW = '[role="row"]';

export function isControlTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && target.matches(CONTROL) && !target.matches(LIST_ROW);
}

// A region that keeps all its keys, such as a diff view: its panes are not editable, yet a key
// pressed there belongs to it.
export const OWN_KEYS_ATTRIBUTE = "data-own-keys";

export function isInOwnKeysRegion(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${OWN_KEYS_ATTRIBUTE}]`) !== null;
}

// Ctrl and Meta are one modifier; Shift changes the key's name (J for j) and so matches nothing.
export function keyName(event: KeyboardEvent): string {
  return (event.ctrlKey || event.metaKey ? "Meta+" : "") + event.key;
}

export function useKeyboard(map: Partial<KeyMap>): void {
  const latest = useLatest(map);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isEditableTarget(event.target) || isInOwnKeysRegion(event.target)) return;
      const name = keyName(event);
      if (CONTROL_KEYS.has(name) && isControlTarget(event.target)) return;
      const action = latest.current[name as KeyName];
      if (!action) return;
      event.preventDefault();
      action();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);
}
