import type { WizardState } from "../../lib/types";
import { COPY } from "../../wizard/copy";
import "./morning.css";

export function DemoBanner({ wizardState }: { wizardState: WizardState }) {
  if (!wizardState.demo_mode) return null;
  const copy = COPY.demoBanner;
  return (
    <div className="demo-banner" role="status">
      <span>{wizardState.demo_deck === "support_queue" ? copy.northstar : copy.morning}</span>
      <button type="button" className="btn-muted-small" title={copy.connectTooltip}>
        {copy.connectCTA}
      </button>
    </div>
  );
}
