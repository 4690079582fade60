import { useRef, type ReactNode } from "react";
import { useFocusKeeper } from "../components/Layout/focus";
import { Wordmark } from "../components/Layout/Wordmark";
import { COPY, type WizardStep } from "./copy";
import { VISIBLE_STEPS } from "./useWizard";

export function StepFrame({
  step,
  title,
  continueLabel,
  onContinue,
  onBack,
  canContinue = true,
  children,
}: {
  step: WizardStep;
  title: string;
  continueLabel: string;
  onContinue?: () => void;
  onBack?: () => void;
  canContinue?: boolean;
  children?: ReactNode;
}) {
  const position = VISIBLE_STEPS.indexOf(step);
  const count = VISIBLE_STEPS.length;
  const label = COPY.wizard.stepLabel(Math.max(1, position + 1), count);
  const main = useRef<HTMLElement>(null);
  useFocusKeeper(main);

  return (
    <div className="step-frame">
      <header className="step-header">
        <Wordmark size={18} />
        <div className="step-dots" role="img" aria-label={label}>
          {VISIBLE_STEPS.map((s, i) => (
            <span key={s} className={position >= 0 && i <= position ? "dot dot-filled" : "dot"} />
          ))}
        </div>
      </header>
      <main ref={main} className="step-main">
        <div className="step-column">
          <h1 className="step-title">{title}</h1>
          {children}
        </div>
      </main>
      <footer className="step-footer">
        <div>
          {position > 0 && onBack && (
            <button type="button" className="btn-plain" onClick={onBack}>
              {COPY.wizard.back}
            </button>
          )}
        </div>
        <div>
          {onContinue && (
            <button type="button" className="btn-filled" disabled={!canContinue} onClick={onContinue}>
              {continueLabel}
            </button>
          )}
        </div>
      </footer>
    </div>
  );
}
