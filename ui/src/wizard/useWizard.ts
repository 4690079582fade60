import { useCallback, useEffect, useState } from "react";
import { ipc } from "../lib/ipc";
import type { WizardStep } from "./copy";

export const STEP_ORDER: readonly WizardStep[] = ["model", "done"];
export const VISIBLE_STEPS: readonly WizardStep[] = STEP_ORDER.filter((s) => s !== "done");

export interface WizardNavState {
  step: WizardStep;
  history: WizardStep[];
}

export function advanceNav(nav: WizardNavState): WizardNavState {
  const i = STEP_ORDER.indexOf(nav.step);
  const next = STEP_ORDER[i + 1];
  return next === undefined ? nav : { step: next, history: [...nav.history, nav.step] };
}

export function backNav(nav: WizardNavState): WizardNavState {
  const previous = nav.history[nav.history.length - 1];
  return previous === undefined ? nav : { step: previous, history: nav.history.slice(0, -1) };
}

export function useWizard() {
  const [state, setState] = useState<WizardNavState>({ step: "model", history: [] });

  // The kernel hears every step shown; failures do not hold the user up.
  useEffect(() => {
    ipc("set_wizard_state", { current_step: state.step }).catch(() => undefined);
  }, [state.step]);

  const advance = useCallback(() => setState(advanceNav), []);
  const back = useCallback(() => setState(backNav), []);
  const complete = useCallback(() => ipc("set_wizard_state", { completed: true }), []);

  return { state, advance, back, complete, setState };
}
