import type { WizardState } from "../../lib/types";

// Placeholder until the morning surface is built; it receives the wizard record it will read.
export function DemoBanner(_props: { wizardState: WizardState }) {
  return null;
}
