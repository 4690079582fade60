import type { WizardState } from "../lib/types";
import { WizardRoot } from "./WizardRoot";

export function WizardHost({ onDone }: { onDone?: (record?: WizardState) => void }) {
  return <WizardRoot onDone={onDone} />;
}
