import { useEffect, useRef } from "react";
import { focusFirstIn, focusIsOnBody, focusWhenDrawn } from "./focus";

// Where the focus goes when the root swaps one surface for another: opening settings puts it on
// their first control (Close settings), closing them puts it back on the gear that opened them,
// and any other swap that took the focused control away (the wizard's last button, the setup
// window going) puts it on the new surface's first control. `back` is the control that opened
// settings, `settingsFirst` their first control.
export function SurfaceFocus({ view, back, settingsFirst }: { view: string; back: string; settingsFirst: string }) {
  const prev = useRef<string | null>(null);
  useEffect(() => {
    const was = prev.current;
    prev.current = view;
    if (was === view) return;
    if (view === "settings" && was !== null) focusWhenDrawn(settingsFirst);
    else if (was === "settings" && focusIsOnBody()) focusWhenDrawn(back);
    else if (focusIsOnBody()) focusFirstIn("main");
  }, [view, back, settingsFirst]);
  return null;
}
