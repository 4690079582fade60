import { useEffect, useRef } from "react";
import { focusFirstIn, focusIsOnBody, focusWhenDrawn } from "./focus";

// Puts the focus on the box itself once it is drawn.
function focusBox(selector: string): void {
  let tries = 0;
  const attempt = () => {
    const box = document.querySelector<HTMLElement>(selector);
    if (box) {
      if (!box.hasAttribute("tabindex")) box.setAttribute("tabindex", "-1");
      box.focus({ preventScroll: true });
      return;
    }
    if (++tries < 30) requestAnimationFrame(attempt);
  };
  attempt();
}

// Where the focus goes when the root swaps one surface for another: opening settings puts it on
// their first control (Close settings), closing them puts it back on the gear that opened them,
// and any other swap that took the focused control away (the wizard's last button, the setup
// window going) puts it on the new surface's first control. `back` is the control that opened
// settings, `settingsFirst` their first control. On a surface with keys of its own (`ownKeys`, the
// morning list), the focus goes to its main area rather than to a row's first button, where Space
// and Enter would belong to that button.
export function SurfaceFocus({ view, back, settingsFirst, ownKeys = [] }: { view: string; back: string; settingsFirst: string; ownKeys?: string[] }) {
  const prev = useRef<string | null>(null);
  useEffect(() => {
    const was = prev.current;
    prev.current = view;
    if (was === view) return;
    if (view === "settings" && was !== null) focusWhenDrawn(settingsFirst);
    else if (was === "settings" && focusIsOnBody()) focusWhenDrawn(back);
    else if (focusIsOnBody()) {
      if (ownKeys.includes(view)) focusBox("main");
      else focusFirstIn("main");
    }
    // `ownKeys` is a constant list of each caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, back, settingsFirst]);
  return null;
}
