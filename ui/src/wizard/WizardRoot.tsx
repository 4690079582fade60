import { useCallback, useState } from "react";
import { COPY } from "./copy";
import { StepFrame } from "./StepFrame";
import { DoneStep } from "./steps/DoneStep";
import { ModelStep } from "./steps/ModelStep";
import { useWizard } from "./useWizard";

export function WizardRoot({ onDone }: { onDone?: () => void }) {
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
      .then(() => onDone?.());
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
