import { useCallback, useState } from "react";
import { COPY } from "./copy";
import { StepFrame } from "./StepFrame";
import { DoneStep } from "./steps/DoneStep";
import { ModelStep } from "./steps/ModelStep";
import { useWizard } from "./useWizard";
import type { WizardState } from "../lib/types";

// `onDone` receives the kernel's record as the completing write answered it, when it did.
export function WizardRoot({ onDone }: { onDone?: (record?: WizardState) => void }) {
  const { state, advance, back, complete } = useWizard();
  const [modelReady, setModelReady] = useState(false);
  const onReady = useCallback((ready: boolean) => setModelReady(ready), []);
  const chrome = COPY.wizard.chrome[state.step];

  const onContinue = () => {
    if (state.step === "model") {
      advance();
      return;
    }
    // A failed write must not keep the user on the closing screen.
    void complete()
      .catch(() => undefined)
      .then((record) => onDone?.(typeof record === "object" && record !== null && "completed" in record ? (record as WizardState) : undefined));
  };

  return (
    <StepFrame
      step={state.step}
      title={chrome.title}
      continueLabel={chrome.continueLabel}
      onContinue={onContinue}
      onBack={back}
      canContinue={state.step === "model" ? modelReady : true}
    >
      {state.step === "model" ? <ModelStep onReady={onReady} /> : <DoneStep />}
    </StepFrame>
  );
}
