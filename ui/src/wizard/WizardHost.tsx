import { WizardRoot } from "./WizardRoot";

export function WizardHost({ onDone }: { onDone?: () => void }) {
  return <WizardRoot onDone={onDone} />;
}
