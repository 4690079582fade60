import { useEffect, type RefObject } from "react";

export const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusablesIn(box: ParentNode): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest("[inert], fieldset:disabled"));
}

function isGone(el: HTMLElement): boolean {
  return !el.isConnected || (el as HTMLButtonElement).disabled === true || el.closest("fieldset:disabled") !== null;
}

function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

// When the control that has the focus inside `box` goes away or is disabled (a Retry that
// succeeded, a card that was approved, a button busy with its request), the focus would fall to
// the page's body. It goes instead to the control that now stands where it stood (the next one),
// or to the box itself when nothing focusable is left in it.
// `drawn` changes when the box comes and goes.
export function useFocusKeeper(ref: RefObject<HTMLElement | null>, drawn: unknown = true): void {
  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    let last: HTMLElement | null = null;
    let lastIndex = -1;
    const onFocusIn = (e: FocusEvent) => {
      if (!(e.target instanceof HTMLElement)) return;
      last = e.target;
      lastIndex = focusablesIn(box).indexOf(e.target);
    };
    const restore = () => {
      if (last === null || !isGone(last) || !focusIsLost() || !box.isConnected) return;
      const list = focusablesIn(box);
      const next = list[Math.min(Math.max(lastIndex, 0), list.length - 1)];
      last = null;
      if (next) next.focus();
      else {
        if (!box.hasAttribute("tabindex")) box.setAttribute("tabindex", "-1");
        box.focus();
      }
    };
    const observer = new MutationObserver(restore);
    observer.observe(box, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    box.addEventListener("focusin", onFocusIn);
    return () => {
      observer.disconnect();
      box.removeEventListener("focusin", onFocusIn);
    };
  }, [ref, drawn]);
}

// Puts the focus on `selector`'s first match once it is drawn: the first control of a view that
// replaced the one the user acted on. Waits for the element a few frames at most.
export function focusWhenDrawn(selector: string, within: ParentNode = document): void {
  let tries = 0;
  const attempt = () => {
    const el = within.querySelector<HTMLElement>(selector);
    if (el) {
      el.focus();
      return;
    }
    if (++tries < 30) requestAnimationFrame(attempt);
  };
  attempt();
}

// Once the box that `selector` names is drawn, the focus goes to its first control, or to the box
// itself when it has none: the new view's first control after a swap of surfaces.
export function focusFirstIn(selector: string): void {
  let tries = 0;
  const attempt = () => {
    const box = document.querySelector<HTMLElement>(selector);
    if (box) {
      const first = focusablesIn(box)[0];
      if (first) first.focus();
      else {
        if (!box.hasAttribute("tabindex")) box.setAttribute("tabindex", "-1");
        box.focus();
      }
      return;
    }
    if (++tries < 30) requestAnimationFrame(attempt);
  };
  attempt();
}

export function focusIsOnBody(): boolean {
  return focusIsLost();
}
